/* The floor of a local token check: the least a program does to check one
 * RS256 signature with libcrypto. It reads a PEM public key, the signed bytes
 * and the raw signature from files, checks the signature once, and says
 * whether it holds; nothing else (no token parsing, no claims, no clock).
 *
 *   floor_verify KEY.pem SIGNED-DATA SIGNATURE
 *
 * Exit status 0 when the signature holds, 1 when it does not, 2 on any other
 * failure. Built by bench/run.sh with the system's C compiler. */
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdio.h>
#include <stdlib.h>

/* The whole of a small file, in memory that the caller frees; null on failure. */
static unsigned char* readAll(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) {
        return NULL;
    }
    size_t capacity = 4096, used = 0;
    unsigned char* data = malloc(capacity);
    while (data != NULL) {
        used += fread(data + used, 1, capacity - used, f);
        if (used < capacity) {
            break;
        }
        unsigned char* bigger = realloc(data, capacity * 2);
        if (bigger == NULL) {
            free(data);
            data = NULL;
        } else {
            data = bigger;
            capacity *= 2;
        }
    }
    if (data != NULL && ferror(f)) {
        free(data);
        data = NULL;
    }
    fclose(f);
    *size = used;
    return data;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s KEY.pem SIGNED-DATA SIGNATURE\n", argv[0]);
        return 2;
    }
    FILE* keyFile = fopen(argv[1], "r");
    EVP_PKEY* key = keyFile != NULL ? PEM_read_PUBKEY(keyFile, NULL, NULL, NULL) : NULL;
    if (keyFile != NULL) {
        fclose(keyFile);
    }
    size_t dataSize = 0, signatureSize = 0;
    unsigned char* data = readAll(argv[2], &dataSize);
    unsigned char* signature = readAll(argv[3], &signatureSize);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    int status = 2;
    if (key != NULL && data != NULL && signature != NULL && context != NULL &&
        EVP_DigestVerifyInit(context, NULL, EVP_sha256(), NULL, key) == 1) {
        status = EVP_DigestVerify(context, signature, signatureSize, data, dataSize) == 1 ? 0 : 1;
    }
    EVP_MD_CTX_free(context);
    free(signature);
    free(data);
    EVP_PKEY_free(key);
    puts(status == 0 ? "valid" : "invalid");
    return status;
}
