// The lines the tool writes on standard error and standard output, and the
// fixed texts among them.
//
// A diagnostic line is debugPrefix + text, a plain line the text alone, an
// empty line a lone line feed; a trace line is "[TRACE] <UTC time> <tag>:
// <message>", what the service layer says about its calls. Each line is
// written at once, so that the lines interleave in order with standard
// output. Trace lines are one line whatever they are given (base::oneLine);
// the others are written as given, and callers pass text from outside
// through oneLine() (base/text.h) first.
//
// No write can keep the run alive past the write deadline (set from the run
// limit): a stream that has no room for it by then loses the line, and so do
// the lines after it.
//
// When standard error is the journal (decideJournalLines()), each line
// starts with its syslog priority in angle brackets, "<3>" to "<7>", which
// the journal's stream protocol reads and takes off; anywhere else no line
// carries one. Each line's priority is decided where it is written: a
// failure that ends the action, a warning (something that could not be done
// while the run goes on, a file refused), progress (the default), and the
// trace lines. An empty line is a line in the journal too: progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

extern const std::string debugPrefix;  // "DEBUG - "

namespace base {

// Syslog priorities, the journal's numbers.
enum class Priority : int { Failure = 3, Warning = 4, Progress = 6, Trace = 7 };

void diagnosticLine(const std::string& text, Priority priority = Priority::Progress);
void plainLine(const std::string& text, Priority priority = Priority::Progress);
void emptyLine();
void traceLine(const char* tag, const std::string& message);

// Whether `value` (of JOURNAL_STREAM) names the stream on `device` and
// `inode`: "DEVICE:INODE", two decimal numbers and nothing else, equal to them.
bool journalStreamNames(const char* value, std::uintmax_t device, std::uintmax_t inode);

// Decides, before the first line of the run, whether standard error is the
// journal: JOURNAL_STREAM names the stream that descriptor 2 is (fstat).
// Returns the decision, which the lines follow from then on.
bool decideJournalLines();

// The decision of decideJournalLines(); false before it.
bool journalLines();

// Text on standard output, as it is (each of its lines ends with its line feed).
// false when it could not all be written.
bool outputText(const std::string& text);

// The moment after which writes to standard output and standard error wait
// no more; without one (nullopt) they wait as long as the stream takes.
void setWriteDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);

// Nothing is written after the run limit, unless an answer that may carry
// tokens is in hand: while the limit is held back (its alarm pending), every
// line writer ends the run first, by the limit's own handler, unless
// setAnswerInHand(true) was said since the last setAnswerInHand(false).
void setAnswerInHand(bool inHand);

// Ends the run at once, by the run limit's own handler, when the limit has
// passed while it was held back (the alarm is pending); returns otherwise.
void endRunIfLimitPassed();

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
