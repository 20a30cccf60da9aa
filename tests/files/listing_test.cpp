// The token listing and reading the token file.
#include "files/listing.h"
#include "files/token_file.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using support::TempDir;

// Has the six basic fields and nothing optional, so its listing is the base to which the tests
// below expect further pairs to be appended.
files::AuthResult fullResult() {
    files::AuthResult result;
    result.accessToken = "AT.x.y";
    result.refreshToken = "RT-1";
    result.ownerId = "sub-1";
    result.phoneNumber = "+15555550100";
    result.email = "a@example.com";
    result.userName = "alice";
    return result;
}

// Takes its argument by value, so the caller's result keeps no device. The group key begins with a
// hyphen and the password holds base64 signs, which the listing has to carry unchanged.
files::AuthResult withDevice(files::AuthResult result) {
    result.deviceKey = "us-east-1_d-1";
    result.deviceGroupKey = "-grp";
    result.devicePassword = "pw+/=";
    return result;
}

// Pins the exact bytes: label, colon, line feed, value, line feed, blank line. The labels are not
// the field names throughout: ownerId is listed as ownerid and phoneNumber as phonenum.
TEST(TokenListing, FullFormBytes) {
    EXPECT_EQ(files::tokenListing(fullResult(), files::ListingForm::Full),
              "accessToken:\nAT.x.y\n\nrefreshToken:\nRT-1\n\nownerid:\nsub-1\n\n"
              "phonenum:\n+15555550100\n\nemail:\na@example.com\n\nusername:\nalice\n\n");
}

// An empty value keeps its label, so the three line feeds are the one after the colon, the one
// after the missing value and the blank line.
TEST(TokenListing, EmptyValueIsLabelAndThreeLineFeeds) {
    auto result = fullResult();
    result.phoneNumber.clear();
    const auto text = files::tokenListing(result, files::ListingForm::Full);
    EXPECT_NE(text.find("sub-1\n\nphonenum:\n\n\nemail:\na@example.com\n\n"), std::string::npos) << text;
}

TEST(TokenListing, RenewalFormHasTheTwoTokensOnly) {
    EXPECT_EQ(files::tokenListing(fullResult(), files::ListingForm::Renewal), "accessToken:\nAT.x.y\n\nrefreshToken:\nRT-1\n\n");
}

// The optional pairs follow whatever the form lists, in a fixed order: device first, then identity
// pool and identity.
TEST(TokenListing, IdentityPairsComeLastInEitherForm) {
    auto result = fullResult();
    result.identityPoolId = "eu-west-1:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    result.identityId = "eu-west-1:11111111-2222-3333-4444-555555555555";
    const std::string pairs = "identityPoolId:\neu-west-1:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n\n"
                              "identityId:\neu-west-1:11111111-2222-3333-4444-555555555555\n\n";
    EXPECT_EQ(files::tokenListing(result, files::ListingForm::Renewal),
              "accessToken:\nAT.x.y\n\nrefreshToken:\nRT-1\n\n" + pairs);
    const auto full = files::tokenListing(result, files::ListingForm::Full);
    EXPECT_EQ(full, files::tokenListing(fullResult(), files::ListingForm::Full) + pairs);

    files::AuthResult out;
    // Reading the text back shows that the pairs at the end land in their own fields and leave the
    // user name before them whole.
    ASSERT_TRUE(files::parseTokenText(full, out));
    EXPECT_EQ(out.userName, "alice");
    EXPECT_EQ(out.identityPoolId, result.identityPoolId);
    EXPECT_EQ(out.identityId, result.identityId);
    // After the pairs of a remembered device.
    EXPECT_EQ(files::tokenListing(withDevice(result), files::ListingForm::Renewal),
              files::tokenListing(withDevice(fullResult()), files::ListingForm::Renewal) + pairs);
}

// The order is id token, user pool's back-off, identity pool's back-off, and a field that is empty
// is left out with its label, unlike an empty phone number in the full form.
TEST(TokenListing, TheIdTokenAndThenEachBackoffComeLastEachWhenThereIsOne) {
    auto result = withDevice(fullResult());
    result.identityId = "eu-west-1:11111111-2222-3333-4444-555555555555";
    // Taken before any of the three is set, so each case can be checked as this text plus its own
    // pairs.
    const auto before = files::tokenListing(result, files::ListingForm::Full);
    // id token, user pool's back-off, identity pool's back-off: the pairs listed
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases{
        {"ID.x.y", "", "", "idToken:\nID.x.y\n\n"},
        {"", "1800000060/1", "", "userPoolBackoff:\n1800000060/1\n\n"},
        {"ID.x.y", "1800000060/1", "1800000120/2",
         "idToken:\nID.x.y\n\nuserPoolBackoff:\n1800000060/1\n\nidentityPoolBackoff:\n1800000120/2\n\n"},
    };
    for (const auto& [idToken, userPool, identityPool, pairs] : cases) {
        SCOPED_TRACE(pairs);
        // The result is reused from case to case, so all three fields are assigned each time,
        // empty ones included; otherwise the second case would still hold the first one's id
        // token.
        result.idToken = idToken;
        result.userPoolBackoff = userPool;
        result.identityPoolBackoff = identityPool;
        const auto text = files::tokenListing(result, files::ListingForm::Full);
        EXPECT_EQ(text, before + pairs);
        files::AuthResult out;
        ASSERT_TRUE(files::parseTokenText(text, out));
        // Compares four fields at once as tuples of references. The identity id is among them to
        // show that the new pairs do not disturb the one listed before them.
        EXPECT_EQ(std::tie(out.identityId, out.idToken, out.userPoolBackoff, out.identityPoolBackoff),
                  std::tie(result.identityId, idToken, userPool, identityPool));
    }
}

// The user pool's back-off is left empty here, so the new pair follows the last pair present
// rather than a fixed neighbour. The negative value shows that the sign survives both writing and
// reading.
TEST(TokenListing, TheServicesClockComesAfterEveryOtherPairWhenThereIsOne) {
    auto result = withDevice(fullResult());
    result.idToken = "ID.x.y";
    result.identityPoolBackoff = "1800000120/2";
    // Has to be taken before the field below is set, or the comparison would find the pair twice.
    const auto before = files::tokenListing(result, files::ListingForm::Renewal);
    result.serviceClockAhead = "-1800";
    const auto text = files::tokenListing(result, files::ListingForm::Renewal);
    EXPECT_EQ(text, before + "serviceClockAhead:\n-1800\n\n");
    files::AuthResult out;
    ASSERT_TRUE(files::parseTokenText(text, out));
    EXPECT_EQ(std::tie(out.identityPoolBackoff, out.serviceClockAhead), std::tie(result.identityPoolBackoff, result.serviceClockAhead));
}

// The four credential fields have a listing and a parser of their own. The token listing leaves
// them out, while the token parser still has to accept a text that ends with them.
TEST(TokenListing, KeptCredentialsAreListedApartAndReadPastInAnOldTokenFile) {
    auto result = withDevice(fullResult());
    result.identityPoolId = "eu-west-1:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    result.identityId = "eu-west-1:11111111-2222-3333-4444-555555555555";
    result.accessKeyId = "ASIAEXAMPLE";
    result.secretKey = "se/cr+et=";
    result.sessionToken = "IQoJ+/tok==";
    result.expiration = "2026-12-17T10:00:00Z";
    const std::string pairs = "accessKeyId:\nASIAEXAMPLE\n\nsecretKey:\nse/cr+et=\n\nsessionToken:\nIQoJ+/tok==\n\n"
                              "expiration:\n2026-12-17T10:00:00Z\n\n";
    EXPECT_EQ(files::credentialsListing(result), pairs);
    files::AuthResult kept;
    // The strict parser for this listing, which takes the four pairs and nothing else, where
    // parseTokenText tolerates what it does not know.
    ASSERT_TRUE(files::parseCredentialsText(pairs, kept));
    EXPECT_EQ(std::vector<std::string>({kept.accessKeyId, kept.secretKey, kept.sessionToken, kept.expiration}),
              std::vector<std::string>({"ASIAEXAMPLE", "se/cr+et=", "IQoJ+/tok==", "2026-12-17T10:00:00Z"}));
    // Anything but the four pairs in their order, each with a value.
    for (const std::string& text : std::vector<std::string>{"", pairs.substr(0, pairs.find("expiration:")),
                                    "secretKey:\ns\n\naccessKeyId:\na\n\nsessionToken:\nt\n\nexpiration:\ne\n\n",
                                    "accessKeyId:\n\nsecretKey:\ns\n\nsessionToken:\nt\n\nexpiration:\ne\n\n",
                                    pairs + std::string("accessToken:\nx\n\n")}) {
        files::AuthResult out;
        // The rows are no text, a listing cut off before the expiration, the first two pairs
        // swapped, an empty key id, and a complete listing with one more pair after it.
        EXPECT_FALSE(files::parseCredentialsText(text, out)) << text;
    }

    // Clears the key id alone: equal listings then show that it has no influence, and the search
    // for the secret below covers a field that is set in both.
    auto withoutCredentials = result;
    withoutCredentials.accessKeyId.clear();
    for (const auto form : {files::ListingForm::Full, files::ListingForm::Renewal}) {
        // The token listing holds none of them.
        const auto text = files::tokenListing(result, form);
        EXPECT_EQ(text, files::tokenListing(withoutCredentials, form));
        EXPECT_EQ(text.find("se/cr+et="), std::string::npos);
        // A token file of an earlier version that ends with them is read whole.
        files::AuthResult out;
        // The extra pairs at the end must neither make the parse fail nor spill into the fields
        // listed before them.
        ASSERT_TRUE(files::parseTokenText(text + pairs, out));
        EXPECT_EQ(out.identityId, result.identityId);
        EXPECT_EQ(out.devicePassword, result.devicePassword);
    }
}

// The renewal form needs the device pairs as well: a renewal that dropped them would lose the
// device from the file. Appending them to the plain listing of the same form shows that nothing
// before them changes.
TEST(TokenListing, DevicePairsFollowEitherFormWhenThereIsADevice) {
    const std::string device = "deviceKey:\nus-east-1_d-1\n\ndeviceGroupKey:\n-grp\n\ndevicePassword:\npw+/=\n\n";
    for (const auto form : {files::ListingForm::Full, files::ListingForm::Renewal}) {
        const auto text = files::tokenListing(withDevice(fullResult()), form);
        EXPECT_EQ(text, files::tokenListing(fullResult(), form) + device);
        files::AuthResult out;
        ASSERT_TRUE(files::parseTokenText(text, out));
        EXPECT_EQ(out.refreshToken, "RT-1");
        EXPECT_EQ(out.deviceKey, "us-east-1_d-1");
        EXPECT_EQ(out.deviceGroupKey, "-grp");
        EXPECT_EQ(out.devicePassword, "pw+/=");
    }
}

// One row of the table for readTokenFile. The name becomes part of the test's name, so it has to
// be unique and made of letters and digits, as GoogleTest requires.
struct LoadCase {
    const char* name;
    const char* text;  // nullptr: no file at all
    bool loaded;
    const char* accessToken;
    const char* refreshToken;
    const char* ownerId;
};

// TempDir already serves as the fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class TokenFileLoad : public TempDir, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(TokenFileLoad, Table) {
    const auto& c = GetParam();
    // A null text writes no file, while an empty one writes a file of no bytes; the table has a
    // row for each.
    if (c.text != nullptr) {
        put("tokens", c.text);
    }
    files::AuthResult out;
    std::string problem;
    EXPECT_EQ(files::readTokenFile(path("tokens"), out, problem), c.loaded);
    EXPECT_EQ(out.accessToken, c.accessToken);
    EXPECT_EQ(out.refreshToken, c.refreshToken);
    EXPECT_EQ(out.ownerId, c.ownerId);
    // Holds for the rows that do not load too: a missing, empty or unrecognised file gives false
    // without a problem to report.
    EXPECT_EQ(problem, "");
}

// Text loads when its first word is one of the two token labels with its colon, in the exact case;
// any white space separates words. A label straight after a label means an empty value. An unknown
// word or a label seen before ends the reading but keeps what was read: in
// RepeatedLabelEndsReading the second accessToken: stops it, so A1 stands. KeyAtEndOfFile loads
// with an empty token, so a caller cannot take true to mean that there is one.
const LoadCase loadCases[] = {
    {"BlankLinesFirst", "\n\n\naccessToken:\nA1\n\n", true, "A1", "", ""},
    {"SameLineValue", "accessToken: A1\trefreshToken: R1", true, "A1", "R1", ""},
    {"WrongCase", "AccessToken:\nA1\n", false, "", "", ""},
    {"NoColon", "accessToken\nA1\n", false, "", "", ""},
    {"KeyAtEndOfFile", "accessToken:\n\n", true, "", "", ""},
    {"RefreshTokenFirst", "refreshToken:\nR1\n\naccessToken:\nA1\n", true, "A1", "R1", ""},
    {"LabelAfterLabelIsEmpty", "accessToken:\nrefreshToken:\nR1\n", true, "", "R1", ""},
    {"UnknownWordEndsReading", "accessToken:\nA1\nbanner\nrefreshToken:\nR1\n", true, "A1", "", ""},
    {"RepeatedLabelEndsReading", "accessToken:\nA1\n\nemail:\nx accessToken: forged\n", true, "A1", "", ""},
    {"UserLabelFirst", "ownerid:\nsub-1\naccessToken:\nA1\n", false, "", "", ""},
    {"MissingFile", nullptr, false, "", "", ""},
    {"EmptyFile", "", false, "", "", ""},
    {"OnlyWhitespace", " \n\t\r\n", false, "", "", ""},
    {"RenewalForm", "accessToken:\nA2\n\nrefreshToken:\nR2\n\n", true, "A2", "R2", ""},
};

// The lambda turns the row's name into the test's suffix, so a failure reads as
// Cases/TokenFileLoad.Table/NoColon and not as a bare index.
INSTANTIATE_TEST_SUITE_P(Cases, TokenFileLoad, ::testing::ValuesIn(loadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A round trip through writer and parser, so a label changed on one side alone fails here.
TEST(TokenFileParse, AFileThisToolWroteYieldsEveryField) {
    files::AuthResult out;
    ASSERT_TRUE(files::parseTokenText(files::tokenListing(fullResult(), files::ListingForm::Full), out));
    const auto expected = fullResult();
    EXPECT_EQ(out.accessToken, expected.accessToken);
    EXPECT_EQ(out.refreshToken, expected.refreshToken);
    EXPECT_EQ(out.ownerId, expected.ownerId);
    EXPECT_EQ(out.phoneNumber, expected.phoneNumber);
    EXPECT_EQ(out.email, expected.email);
    EXPECT_EQ(out.userName, expected.userName);
}

// The reader meets "email:" directly after "phonenum:" and has to see it as the next label. Taken
// as the phone number, it would shift the fields that follow.
TEST(TokenFileParse, EmptyPhoneNumberLeavesTheOtherFields) {
    auto result = fullResult();
    result.phoneNumber.clear();
    files::AuthResult out;
    ASSERT_TRUE(files::parseTokenText(files::tokenListing(result, files::ListingForm::Full), out));
    EXPECT_EQ(out.phoneNumber, "");
    EXPECT_EQ(out.email, "a@example.com");
    EXPECT_EQ(out.userName, "alice");
}

using TokenFileRead = TempDir;

// Opening a FIFO for reading blocks until a writer appears, and there is none here, so a reader
// that opened it in the plain way would hang this test instead of failing it.
TEST_F(TokenFileRead, ADirectoryOrFifoIsNotReadAndSaysWhy) {
    ASSERT_EQ(mkdir(path("d").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(path("f").c_str(), 0600), 0);
    for (const char* name : {"d", "f"}) {
        files::AuthResult out;
        std::string problem;
        EXPECT_FALSE(files::readTokenFile(path(name), out, problem)) << name;
        // Unlike a missing file, which is reported with an empty problem, something that is there
        // but cannot be a token file gets a reason.
        EXPECT_EQ(problem, "not a regular file") << name;
    }
}

TEST_F(TokenFileRead, AnOversizedFileIsRefused) {
    // The value alone is as long as the limit; the label line and the final line feed put the file
    // 14 bytes past it.
    put("big", "accessToken:\n" + std::string(files::maxTokenFileBytes, 'A') + "\n");
    files::AuthResult out;
    std::string problem;
    EXPECT_FALSE(files::readTokenFile(path("big"), out, problem));
    EXPECT_NE(problem.find("larger than"), std::string::npos);
    // The file is refused as a whole: a token cut at the limit must not be handed on as if it were
    // complete.
    EXPECT_EQ(out.accessToken, "");
}

}  // namespace
