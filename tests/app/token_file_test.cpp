/*
 * Drives the token file code through real files in a new directory per test: the text form first,
 * then reading, replacing and locking. The listing tests fix the exact bytes written, and the
 * parsing tests feed such text, and damaged variants of it, back in. The write tests then look at
 * what a call leaves on disk: contents, mode, owner and stray names in the directory. Cases about
 * other users' files need root to hand files over with chown, and skip themselves otherwise. The
 * fixtures build on one another, so a derived SetUp must run its base's before it uses the
 * directory.
 */
#include "app/token_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Filled by position, so the order here must follow the member order of AuthResult. The six values
// all differ, which makes two swapped fields show up in the comparisons.
oauth::AuthResult fullResult() {
    return {"AT.x.y", "RT-1", "sub-1", "+15555550100", "a@example.com", "alice"};
}

// GoogleTest builds a new fixture object for each test, so no test sees the files of another.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array, and
        // `dir` can be copied from it only after the call.
        char pattern[] = "/tmp/cogauth-tf-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // This also runs when a derived SetUp skipped before a directory was made; `dir` is then
        // empty and rm -rf '' deletes nothing.
        const int removed = std::system(("rm -rf '" + dir + "'").c_str());
        (void)removed;
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void put(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // put returns. An existing file is truncated first.
        std::ofstream(path(name), std::ios::binary) << text;
    }
    // A file that cannot be opened reads as "", the same as an empty one, so a test that must tell
    // them apart has to look at entries() too.
    std::string get(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Names starting with a dot are included, since lock files and temporaries have such names.
    // The order is whatever readdir gives, so a test that expects several names sorts them first.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        DIR* d = opendir(dir.c_str());
        while (auto* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
        return names;
    }
    std::string dir;
};

TEST(TokenListing, FullFormBytes) {
    // Each field is its label line, its value, a line feed and a blank line, the last field
    // included.
    EXPECT_EQ(tokenListing(fullResult(), ListingForm::Full),
              "accessToken:\nAT.x.y\n\nrefreshToken:\nRT-1\n\nownerid:\nsub-1\n\n"
              "phonenum:\n+15555550100\n\nemail:\na@example.com\n\nusername:\nalice\n\n");
}

TEST(TokenListing, EmptyValueIsLabelAndThreeLineFeeds) {
    auto result = fullResult();
    result.phoneNumber.clear();
    const auto text = tokenListing(result, ListingForm::Full);
    // The value's place stays even when it is empty: "phonenum:\n", then nothing, then "\n\n",
    // which makes three line feeds in a row before "email:".
    EXPECT_NE(text.find("sub-1\n\nphonenum:\n\n\nemail:\na@example.com\n\n"), std::string::npos) << text;
}

TEST(TokenListing, RenewalFormHasTheTwoTokensOnly) {
    EXPECT_EQ(tokenListing(fullResult(), ListingForm::Renewal), "accessToken:\nAT.x.y\n\nrefreshToken:\nRT-1\n\n");
}

TEST(TokenListing, WriteLinesKeepsTheBytes) {
    std::ostringstream out;
    // The text has an empty line inside and no line feed at its end; neither may be dropped or
    // added to.
    writeLines(out, "a\n\nb\nc");
    EXPECT_EQ(out.str(), "a\n\nb\nc");
}

struct LoadCase {
    const char* name;
    const char* text;  // nullptr: no file at all
    bool loaded;
    const char* accessToken;
    const char* refreshToken;
    const char* ownerId;
};

// Joins the temporary directory to the table parameter, so each row gets a directory of its own.
class TokenFileLoad : public TempDir, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(TokenFileLoad, Table) {
    const auto& c = GetParam();
    // Without this step the path does not exist, which is how the MissingFile row is made.
    if (c.text != nullptr) {
        put("tokens", c.text);
    }
    oauth::AuthResult out;
    std::string problem;
    EXPECT_EQ(readTokenFile(path("tokens"), out, problem), c.loaded);
    EXPECT_EQ(out.accessToken, c.accessToken);
    EXPECT_EQ(out.refreshToken, c.refreshToken);
    EXPECT_EQ(out.ownerId, c.ownerId);
    // Holds for the rows that fail as well: a missing file or text that is no token file gives
    // false without a problem. The text in `problem` is kept for files that are refused, as the
    // directory and FIFO test below shows.
    EXPECT_EQ(problem, "");
}

// The text is read word by word, with any white space between words. It counts as loaded when its
// first word is one of the two token labels, even if no value follows (KeyAtEndOfFile). A label
// directly after a label means an empty value, so "accessToken:\nrefreshToken:\nR1" gives "" and
// "R1". An unknown word or a repeated label ends the reading but keeps what was read: after
// "banner" the refresh token is not taken, and a second "accessToken:" cannot replace A1.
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

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TokenFileLoad, ::testing::ValuesIn(loadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TokenFileParse, AFileThisToolWroteYieldsEveryField) {
    oauth::AuthResult out;
    // Writes and reads with the same pair of functions, so a label changed in just one of them
    // fails here.
    ASSERT_TRUE(parseTokenText(tokenListing(fullResult(), ListingForm::Full), out));
    const auto expected = fullResult();
    EXPECT_EQ(out.accessToken, expected.accessToken);
    EXPECT_EQ(out.refreshToken, expected.refreshToken);
    EXPECT_EQ(out.ownerId, expected.ownerId);
    EXPECT_EQ(out.phoneNumber, expected.phoneNumber);
    EXPECT_EQ(out.email, expected.email);
    EXPECT_EQ(out.userName, expected.userName);
}

TEST(TokenFileParse, EmptyPhoneNumberLeavesTheOtherFields) {
    auto result = fullResult();
    result.phoneNumber.clear();
    oauth::AuthResult out;
    // The word after "phonenum:" is "email:". It has to be taken as the next label and not as the
    // phone number, or the later fields would shift by one.
    ASSERT_TRUE(parseTokenText(tokenListing(result, ListingForm::Full), out));
    EXPECT_EQ(out.phoneNumber, "");
    EXPECT_EQ(out.email, "a@example.com");
    EXPECT_EQ(out.userName, "alice");
}

using TokenFileRead = TempDir;

TEST_F(TokenFileRead, ADirectoryOrFifoIsNotReadAndSaysWhy) {
    ASSERT_EQ(mkdir(path("d").c_str(), 0700), 0);
    // Opening a FIFO for reading blocks until a writer comes, and none does here. A reader that
    // opened it in the ordinary way before checking its type would hang this test.
    ASSERT_EQ(mkfifo(path("f").c_str(), 0600), 0);
    for (const char* name : {"d", "f"}) {
        oauth::AuthResult out;
        std::string problem;
        EXPECT_FALSE(readTokenFile(path(name), out, problem)) << name;
        EXPECT_EQ(problem, "not a regular file") << name;
    }
}

TEST_F(TokenFileRead, AnOversizedFileIsRefused) {
    // The label line takes 13 bytes and the final line feed one, so the file is 14 bytes over the
    // limit. It is refused whole: a token cut at the limit would look valid, hence the check that
    // accessToken stays empty.
    put("big", "accessToken:\n" + std::string(maxTokenFileBytes, 'A') + "\n");
    oauth::AuthResult out;
    std::string problem;
    EXPECT_FALSE(readTokenFile(path("big"), out, problem));
    EXPECT_NE(problem.find("larger than"), std::string::npos);
    EXPECT_EQ(out.accessToken, "");
}

using TokenFileWrite = TempDir;

TEST_F(TokenFileWrite, NewFileIsPrivateAndHoldsExactlyTheBytes) {
    std::string reason;
    ASSERT_TRUE(replaceFile(path("tokens"), "accessToken:\nA\n\n", reason)) << reason;
    EXPECT_EQ(get("tokens"), "accessToken:\nA\n\n");
    struct stat st;
    ASSERT_EQ(stat(path("tokens").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The new contents go through a temporary file in the same directory; the listing shows that
    // it is gone after a success.
    EXPECT_EQ(entries(), std::vector<std::string>{"tokens"});
}

TEST_F(TokenFileWrite, LongerOldFileIsReplacedAndKeepsItsMode) {
    // Far longer than the 6 bytes that replace it: writing over the old file without truncating
    // would leave 4994 x's behind.
    put("tokens", std::string(5000, 'x'));
    // Set with chmod because the mode of a file made by put depends on the umask. 0640 differs
    // from the 0600 of a new file, so a kept mode can be told from a default one.
    ASSERT_EQ(chmod(path("tokens").c_str(), 0640), 0);
    std::string reason;
    ASSERT_TRUE(replaceFile(path("tokens"), "short\n", reason)) << reason;
    EXPECT_EQ(get("tokens"), "short\n");
    struct stat st;
    ASSERT_EQ(stat(path("tokens").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(TokenFileWrite, SymbolicLinkReplacesTheFileItPointsTo) {
    put("real", "old");
    // A relative link target is resolved from the link's own directory, not from the working
    // directory.
    ASSERT_EQ(symlink("real", path("link").c_str()), 0);
    std::string reason;
    ASSERT_TRUE(replaceFile(path("link"), "new", reason)) << reason;
    EXPECT_EQ(get("real"), "new");
    struct stat st;
    // lstat looks at the link itself. Renaming the new file onto the link's path would have made
    // it a regular file and left "real" with its old text.
    ASSERT_EQ(lstat(path("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// One target has no parent directory, the other is itself a directory. The second would have its
// temporary in the listed directory, so the final listing shows whether a failed call cleans up
// after itself.
TEST_F(TokenFileWrite, FailuresLeaveTheOldFileAndNoLitter) {
    ASSERT_EQ(mkdir(path("adir").c_str(), 0700), 0);
    put("keep", "old");
    struct Case {
        std::string target;
        const char* reason;
    } cases[] = {
        {path("missing/tokens"), "No such file or directory"},
        {path("adir"), "not a regular file"},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_FALSE(replaceFile(c.target, "new", reason)) << c.target;
        EXPECT_EQ(reason, c.reason);
    }
    EXPECT_EQ(get("keep"), "old");
    auto names = entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"adir", "keep"}));
}

// A run killed between creating its temporary file and renaming it leaves the
// file behind; the next write removes it, but not one that a live writer
// holds, nor anything without this tool's marker (a user's ".tokens.backup").
TEST_F(TokenFileWrite, TemporariesOfKilledRunsAreRemovedByTheNextWrite) {
    // The first two are leftovers to remove. The others differ from the pattern in one respect
    // each: a held lock, no marker, a five-character ending instead of six, or the name of another
    // token file.
    for (const char* name : {".tokens.cogauth-new.AbC123", ".tokens.cogauth-new.xyz789", ".tokens.cogauth-new.inuse1",
                             ".tokens.backup", ".tokens.AbC123", ".tokens.cogauth-new.short",
                             ".other.cogauth-new.AbC123"}) {
        put(name, "accessToken:\nleft\n\n");
    }
    const int held = open(path(".tokens.cogauth-new.inuse1").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // A flock belongs to the open file description, so it conflicts with a lock tried through
    // another open of the file even within this process. It must be held until replaceFile has
    // returned.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::string reason;
    ASSERT_TRUE(replaceFile(path("tokens"), "new\n", reason)) << reason;
    close(held);
    auto names = entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".other.cogauth-new.AbC123", ".tokens.AbC123", ".tokens.backup",
                                               ".tokens.cogauth-new.inuse1", ".tokens.cogauth-new.short", "tokens"}));
    EXPECT_EQ(get("tokens"), "new\n");
    EXPECT_EQ(get(".tokens.backup"), "accessToken:\nleft\n\n");
}

// Users other than root: files are given to them with chown, which needs root.
constexpr uid_t dirOwner = 54321;  // owns the shared directory
constexpr uid_t stranger = 54322;  // neither this user nor the directory's owner

// A linkOwner of 0 can mean "no link" because these tests run as root, whose uid is 0, and the
// table has no row with a link of root's own.
struct StickyCase {
    const char* name;
    mode_t dirMode;
    uid_t fileOwner;  // of the existing token file
    uid_t linkOwner;  // 0: "tokens" is the file itself; else a link to "target"
    bool allowed;
};

// GoogleTest finds this by the argument's namespace and shows the case's name in failures; without
// it the struct would be printed as raw bytes.
void PrintTo(const StickyCase& c, std::ostream* os) {
    *os << c.name;
}

// A directory "shared" in the test's directory, sticky and writable by all,
// as /tmp is.
class StickyDirectory : public TempDir {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            // Returns before the directory is made; GoogleTest then leaves out the test body but
            // still calls TearDown.
            GTEST_SKIP() << "needs root, to give files to other users";
        }
        TempDir::SetUp();
        shared = path("shared");
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        // mkdir applies the umask to the mode it is given, chmod does not, so the write bits for
        // others are set in this second step.
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    }
    std::string shared;
};

class SharedDirectory : public StickyDirectory, public ::testing::WithParamInterface<StickyCase> {
protected:
    void SetUp() override {
        StickyDirectory::SetUp();
        // GTEST_SKIP returns only from the base's SetUp, so control comes back here. Going on
        // would call chown with an empty path and turn the skip into a failure.
        if (IsSkipped()) {
            return;
        }
        ASSERT_EQ(chown(shared.c_str(), dirOwner, dirOwner), 0);
        ASSERT_EQ(chmod(shared.c_str(), GetParam().dirMode), 0);
    }
};

TEST_P(SharedDirectory, ForeignFilesAndLinksAreRefusedForReadingAndWriting) {
    const auto& c = GetParam();
    const std::string old = "accessToken:\nold\n\n";
    // `file` is where the bytes are and `tokens` is the path handed to the code; they differ only
    // in the rows with a link.
    const std::string file = shared + (c.linkOwner != 0 ? "/target" : "/tokens");
    const std::string tokens = shared + "/tokens";
    std::ofstream(file) << old;
    ASSERT_EQ(chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    if (c.linkOwner != 0) {
        ASSERT_EQ(symlink("target", tokens.c_str()), 0);
        // lchown changes the link's own owner; chown would follow it and change the target's.
        ASSERT_EQ(lchown(tokens.c_str(), c.linkOwner, c.linkOwner), 0);
    }

    oauth::AuthResult read;
    std::string problem;
    EXPECT_EQ(readTokenFile(tokens, read, problem), c.allowed) << problem;
    EXPECT_EQ(read.accessToken, c.allowed ? "old" : "");
    std::string reason;
    EXPECT_EQ(replaceFile(tokens, "accessToken:\nnew\n\n", reason), c.allowed) << reason;

    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    if (c.allowed) {
        // Written by this user, never handed to another, and private.
        EXPECT_EQ(get("shared/" + std::string(c.linkOwner != 0 ? "target" : "tokens")), "accessToken:\nnew\n\n");
        // The old file belonged to another user and had mode 0666. Neither is carried over, unlike
        // the mode of this user's own file in the test above.
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    } else {
        EXPECT_NE(problem.find("owned by another user (uid "), std::string::npos) << problem;
        EXPECT_NE(reason.find("owned by another user (uid "), std::string::npos) << reason;
        EXPECT_EQ(get("shared/" + std::string(c.linkOwner != 0 ? "target" : "tokens")), old);
        EXPECT_EQ(st.st_uid, c.fileOwner);
    }
}

// An entry is refused when its directory is both sticky and writable by others, and the entry
// belongs to neither this user nor the directory's owner. Mode 0777 lacks the sticky bit and 01775
// the write bit for others, so a stranger's file passes in both. In the second row the target
// belongs to the directory's owner and the link alone causes the refusal.
const StickyCase stickyCases[] = {
    {"StrangersFileInStickyDirectory", 01777, stranger, 0, false},
    {"StrangersLinkInStickyDirectory", 01777, dirOwner, stranger, false},
    {"DirectoryOwnersFile", 01777, dirOwner, 0, true},
    {"DirectoryOwnersLink", 01777, dirOwner, dirOwner, true},
    {"StrangersFileWithoutStickyBit", 0777, stranger, 0, true},
    {"StrangersFileInStickyDirectoryOthersCannotWrite", 01775, stranger, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, SharedDirectory, ::testing::ValuesIn(stickyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// "shared" stays owned by root here, and the link lies in the private directory above it. A check
// of the link and its own directory would pass, so the resolved file has to be judged by the
// directory that holds it.
TEST_F(StickyDirectory, ALinkToAStrangersFileInAStickyDirectoryIsRefused) {
    // This user's own link, but what it leads to in the shared directory is not.
    put("shared/theirs", "accessToken:\nplanted\n\n");
    ASSERT_EQ(chown(path("shared/theirs").c_str(), stranger, stranger), 0);
    ASSERT_EQ(symlink((shared + "/theirs").c_str(), path("tokens").c_str()), 0);
    std::string reason;
    EXPECT_FALSE(replaceFile(path("tokens"), "new", reason));
    EXPECT_EQ(get("shared/theirs"), "accessToken:\nplanted\n\n");
}

TEST_F(StickyDirectory, AStrangersLockFileOrALinkInItsPlaceIsRefused) {
    put("shared/.planted.cogauth-lock", "");
    ASSERT_EQ(chown(path("shared/.planted.cogauth-lock").c_str(), stranger, stranger), 0);
    // The link's target exists and belongs to root, the user running this test, so an owner check
    // on the followed file would accept it. The link itself has to be refused.
    ASSERT_EQ(symlink("/etc/passwd", path("shared/.linked.cogauth-lock").c_str()), 0);
    for (const char* name : {"planted", "linked"}) {
        TokenFileLock lock;
        std::string reason;
        EXPECT_FALSE(lock.acquire(shared + "/" + name, reason)) << name;
        EXPECT_NE(reason.find(".cogauth-lock: "), std::string::npos) << reason;
    }
}

TEST_F(TempDir, TheLockFileIsBesideTheTokenFileAndGoesWithTheLock) {
    std::string reason;
    {
        // The inner block ends the lock's life before the second listing. The token file itself is
        // not needed: the lock is taken though "tokens" does not exist.
        TokenFileLock lock;
        ASSERT_TRUE(lock.acquire(path("tokens"), reason)) << reason;
        EXPECT_EQ(entries(), std::vector<std::string>{".tokens.cogauth-lock"});
    }
    EXPECT_EQ(entries(), std::vector<std::string>{});
}

}  // namespace
