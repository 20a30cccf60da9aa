// Fuzz target: the option reader, on any command line.
//
// Input: the arguments after the program name, separated by NUL bytes.
//
// The reader fills one AppContext, made once for the process. getopt keeps
// its place in globals; optind = 0 makes glibc start afresh for every command
// line.
//
// Promises checked, against a reading of the command line written here apart
// from getopt: the reader fails exactly when a letter is unknown or lacks its
// value; an unknown letter does not stop the reading (a -w or -W after it
// still counts), a missing value ends it; the fields and the action are the
// last values given (of -p and -P only the later is kept); every byte of
// every password and client-secret value read is overwritten in place.
#include "fuzz_support.h"

#include "cli/options.h"

#include <cstring>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace {

struct Expected {
    bool ok = true;
    std::string fields[17];  // r c u p o k f s S a P D I W T m C
    Action action = Action::None;
    bool credentialsAsked = false;
    bool mqttUrlAsked = false;
    bool outcomeStatus = false;
    // Where each password or client-secret value read lies: argument index
    // and offset.
    std::vector<std::pair<std::size_t, std::size_t>> passwords;
};

const char valueLetters[] = "rcupokfsSaPDIWTmC";

// GNU getopt with "r:c:u:p:o:k:vilnf:s:S:a:P:xD:I:wW:T:m:eC:" and no long options: arguments that
// are not options are passed over (and moved to the end), "--" ends the
// options, a letter with a value takes the rest of its argument or else the
// next argument, whatever it holds.
Expected expectedReading(const std::vector<std::string>& args) {
    Expected e;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            continue;
        }
        for (std::size_t j = 1; j < arg.size(); ++j) {
            const char letter = arg[j];
            const char* value = letter != ':' ? std::strchr(valueLetters, letter) : nullptr;
            if (value != nullptr) {
                std::size_t index = i;
                std::size_t offset = j + 1;
                if (offset == arg.size()) {
                    if (i + 1 >= args.size()) {
                        e.ok = false;
                        if (letter == 'W') {
                            e.mqttUrlAsked = true;
                        }
                        return e;
                    }
                    index = ++i;
                    offset = 0;
                }
                e.fields[value - valueLetters] = args[index].substr(offset);
                // -p and -P both give the password: the later one counts.
                if (letter == 'p' || letter == 'P') {
                    e.fields[std::strchr(valueLetters, letter == 'p' ? 'P' : 'p') - valueLetters].clear();
                }
                if (letter == 'p' || letter == 's') {
                    e.passwords.emplace_back(index, offset);
                }
                if (letter == 'W') {
                    e.action = Action::MqttUrl;
                    e.mqttUrlAsked = true;
                }
                break;
            }
            switch (letter) {
                case 'l': e.action = Action::Login; break;
                case 'n': e.action = Action::Renew; break;
                case 'v': e.action = Action::Verify; break;
                case 'i': e.action = Action::OwnerId; break;
                case 'x': e.action = Action::SignOut; break;
                case 'e': e.outcomeStatus = true; break;
                case 'w':
                    e.action = Action::Credentials;
                    e.credentialsAsked = true;
                    break;
                default: e.ok = false; break;
            }
        }
    }
    return e;
}

AppContext& context() {
    static AppContext instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::silenceStreams();
    AppContext& ctx = context();

    std::vector<std::string> args{"cogauth"};
    std::string rest = fuzz::text(data, size);
    while (!rest.empty()) {
        args.push_back(fuzz::take(rest, '\0'));
    }
    const Expected expected = expectedReading(args);

    // Writable copies, as main() gets them; getopt may reorder the pointers.
    std::vector<std::vector<char>> storage;
    for (const auto& arg : args) {
        storage.emplace_back(arg.begin(), arg.end());
        storage.back().push_back('\0');
    }
    std::vector<char*> argv;
    for (auto& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    ctx.regionId = ctx.clientId = ctx.userName = ctx.password = ctx.userPoolId = ctx.publicKey = ctx.fileName = "";
    ctx.clientSecret = ctx.clientSecretFile = ctx.authFlow = ctx.passwordFile = ctx.deviceName = ctx.identityPoolId =
        ctx.iotEndpoint = "";
    ctx.authenticatorFile = ctx.renewWithin = ctx.challengeProgram = "";
    ctx.action = Action::None;
    ctx.credentialsAsked = ctx.mqttUrlAsked = ctx.outcomeStatus = false;
    optind = 0;
    opterr = 0;
    const bool ok = readOptions(ctx, static_cast<int>(args.size()), argv.data());

    FUZZ_CHECK(ok == expected.ok);
    const std::string* got[] = {&ctx.regionId,     &ctx.clientId,         &ctx.userName, &ctx.password,
                                &ctx.userPoolId,   &ctx.publicKey,        &ctx.fileName, &ctx.clientSecret,
                                &ctx.clientSecretFile, &ctx.authFlow,     &ctx.passwordFile, &ctx.deviceName,
                                &ctx.identityPoolId, &ctx.iotEndpoint, &ctx.authenticatorFile, &ctx.renewWithin,
                                &ctx.challengeProgram};
    for (std::size_t i = 0; i < std::size(got); ++i) {
        FUZZ_CHECK(*got[i] == expected.fields[i]);
    }
    FUZZ_CHECK(ctx.action == expected.action);
    FUZZ_CHECK(ctx.credentialsAsked == expected.credentialsAsked);
    FUZZ_CHECK(ctx.mqttUrlAsked == expected.mqttUrlAsked);
    FUZZ_CHECK(ctx.outcomeStatus == expected.outcomeStatus);
    for (const auto& [index, offset] : expected.passwords) {
        const std::vector<char>& arg = storage[index];
        for (std::size_t k = offset; k + 1 < arg.size(); ++k) {
            FUZZ_CHECK(arg[k] == '\0');
        }
    }
    return 0;
}
