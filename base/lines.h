// The lines the tool writes on standard error, and the fixed texts among them.
//
// A diagnostic line is debugPrefix + text, a plain line the text alone, an
// empty line a lone line feed; a trace line is "[TRACE] <UTC time> <tag>:
// <message>", what the service layer says about its calls. Every line ends
// with a line feed and a flush, so that the lines interleave in order with
// standard output. Trace lines are one line whatever they are given (control
// characters become blanks); the others are written as given, and callers
// pass text from outside through oneLine() (base/text.h) first.
#pragma once

#include <string>

extern const std::string debugPrefix;  // "DEBUG - "

namespace base {

void diagnosticLine(const std::string& text);
void plainLine(const std::string& text);
void emptyLine();
void traceLine(const char* tag, const std::string& message);

// The fixed texts of the run, written on standard error.
namespace text {
constexpr const char* startingLayer = "initializing AWS SDK";
constexpr const char* layerStarted = "AWS SDK initialized";
constexpr const char* tokensBanner = "============================= TOKENS =============================";
constexpr const char* refreshBanner = "============= Attempting Refresh Token operation ==================";
constexpr const char* verifyBanner = "=================== Verifying Access Token =======================";
constexpr const char* signOutBanner = "========================== Signing Out ===========================";
constexpr const char* serviceClass = "Aws::CognitoIdentityProvider::CognitoIdentityProviderClient";
// Written by the alarm handler as it is, without a line feed.
constexpr char alarmMessage[] = "caught SIGALRM, interrupt";
}  // namespace text

}  // namespace base
