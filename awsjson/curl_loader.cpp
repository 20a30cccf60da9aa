// libcurl, loaded when the layer first calls it.
//
// Linked the usual way, libcurl makes the dynamic loader map it and the thirty
// or so libraries it depends on (TLS, HTTP/2, IDN, SSH, LDAP, Kerberos, ...)
// before main() starts, in every run: that was most of the start-up time and
// of the resident memory of a verification or owner-id run, which make no
// service call. Built with COGAUTH_LAZY_LIBCURL (the default), the layer is not
// linked to libcurl; instead this file defines the libcurl functions the layer
// calls. The first of them to run opens libcurl.so.4 (its soname since 2006)
// with dlopen() and resolves them all; each then forwards to libcurl.
//
// If libcurl cannot be loaded, the functions fail the way libcurl reports
// failure (null handles, CURLE_FAILED_INIT, CURLUE_OUT_OF_MEMORY), and
// curl_easy_strerror() gives the loader's reason, so the calls end as failed
// outcomes that say why. Nothing is ever unloaded.
//
// A libcurl function that the layer starts to use must be added here too: the
// link fails on it otherwise.
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <string>

namespace {

constexpr const char* libraryName = "libcurl.so.4";

struct Api {
    CURLcode (*global_init_mem)(long, curl_malloc_callback, curl_free_callback, curl_realloc_callback,
                                curl_strdup_callback, curl_calloc_callback);
    void (*global_cleanup)();
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    void (*easy_reset)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLU* (*url)();
    void (*url_cleanup)(CURLU*);
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
    CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
    const char* (*url_strerror)(CURLUcode);
    void (*string_free)(void*);
};

struct Loaded {
    Api api{};
    bool ok = false;
    std::string failure;  // why loading failed, when !ok
};

template <class F>
bool resolve(void* library, const char* name, F& target, std::string& failure) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        failure = std::string("could not load ") + libraryName + ": no symbol " + name;
        return false;
    }
    target = reinterpret_cast<F>(symbol);
    return true;
}

Loaded load() {
    Loaded loaded;
    void* library = dlopen(libraryName, RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        loaded.failure = std::string("could not load ") + libraryName + (reason != nullptr ? ": " : "") +
                         (reason != nullptr ? reason : "");
        return loaded;
    }
    Api& a = loaded.api;
    std::string& why = loaded.failure;
    loaded.ok = resolve(library, "curl_global_init_mem", a.global_init_mem, why) &&
                resolve(library, "curl_global_cleanup", a.global_cleanup, why) &&
                resolve(library, "curl_easy_init", a.easy_init, why) &&
                resolve(library, "curl_easy_setopt", a.easy_setopt, why) &&
                resolve(library, "curl_easy_perform", a.easy_perform, why) &&
                resolve(library, "curl_easy_getinfo", a.easy_getinfo, why) &&
                resolve(library, "curl_easy_cleanup", a.easy_cleanup, why) &&
                resolve(library, "curl_easy_reset", a.easy_reset, why) &&
                resolve(library, "curl_easy_strerror", a.easy_strerror, why) &&
                resolve(library, "curl_slist_append", a.slist_append, why) &&
                resolve(library, "curl_slist_free_all", a.slist_free_all, why) &&
                resolve(library, "curl_url", a.url, why) && resolve(library, "curl_url_cleanup", a.url_cleanup, why) &&
                resolve(library, "curl_url_set", a.url_set, why) && resolve(library, "curl_url_get", a.url_get, why) &&
                resolve(library, "curl_url_strerror", a.url_strerror, why) &&
                resolve(library, "curl_free", a.string_free, why);
    if (!loaded.ok) {
        dlclose(library);
    }
    return loaded;
}

// Loaded once, on first use, thread-safely; kept for the life of the process.
const Loaded& library() {
    static const Loaded loaded = load();
    return loaded;
}

// The resolved functions, or null when libcurl could not be loaded.
const Api* api() {
    const Loaded& loaded = library();
    return loaded.ok ? &loaded.api : nullptr;
}

}  // namespace

extern "C" {

CURLcode curl_global_init_mem(long flags, curl_malloc_callback m, curl_free_callback f, curl_realloc_callback r,
                              curl_strdup_callback s, curl_calloc_callback c) {
    const Api* a = api();
    return a != nullptr ? a->global_init_mem(flags, m, f, r, s, c) : CURLE_FAILED_INIT;
}

void curl_global_cleanup(void) {
    if (const Api* a = api()) {
        a->global_cleanup();
    }
}

CURL* curl_easy_init(void) {
    const Api* a = api();
    return a != nullptr ? a->easy_init() : nullptr;
}

// The value's type follows from the option's number, as in libcurl itself.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    const Api* a = api();
    if (a == nullptr) {
        return CURLE_FAILED_INIT;
    }
    va_list args;
    va_start(args, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        rc = a->easy_setopt(handle, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        rc = a->easy_setopt(handle, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        using AnyFunction = void (*)();
        rc = a->easy_setopt(handle, option, va_arg(args, AnyFunction));
    } else if (option < CURLOPTTYPE_BLOB) {
        rc = a->easy_setopt(handle, option, va_arg(args, curl_off_t));
    } else {
        rc = a->easy_setopt(handle, option, va_arg(args, void*));
    }
    va_end(args);
    return rc;
}

CURLcode curl_easy_perform(CURL* handle) {
    const Api* a = api();
    return a != nullptr ? a->easy_perform(handle) : CURLE_FAILED_INIT;
}

// Every kind of information is returned through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    const Api* a = api();
    if (a == nullptr) {
        return CURLE_FAILED_INIT;
    }
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return a->easy_getinfo(handle, info, out);
}

void curl_easy_cleanup(CURL* handle) {
    if (const Api* a = api()) {
        a->easy_cleanup(handle);
    }
}

void curl_easy_reset(CURL* handle) {
    if (const Api* a = api()) {
        a->easy_reset(handle);
    }
}

const char* curl_easy_strerror(CURLcode code) {
    const Loaded& loaded = library();
    return loaded.ok ? loaded.api.easy_strerror(code) : loaded.failure.c_str();
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    const Api* a = api();
    return a != nullptr ? a->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (const Api* a = api()) {
        a->slist_free_all(list);
    }
}

CURLU* curl_url(void) {
    const Api* a = api();
    return a != nullptr ? a->url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
    if (const Api* a = api()) {
        a->url_cleanup(handle);
    }
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
    const Api* a = api();
    return a != nullptr ? a->url_set(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
    const Api* a = api();
    return a != nullptr ? a->url_get(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code) {
    const Loaded& loaded = library();
    return loaded.ok ? loaded.api.url_strerror(code) : loaded.failure.c_str();
}

void curl_free(void* p) {
    if (const Api* a = api()) {
        a->string_free(p);
    }
}

}  // extern "C"
