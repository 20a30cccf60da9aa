// Test fixtures for code that works on files: a private temporary directory,
// removed with all it holds after the test, and a sticky, world-writable
// directory inside it, as /tmp is (root only: it gives files to other users).
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace support {

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/cogauth-tf-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        const int removed = std::system(("rm -rf '" + dir + "'").c_str());
        (void)removed;
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void put(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string get(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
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

constexpr uid_t dirOwner = 54321;  // owns the shared directory
constexpr uid_t stranger = 54322;  // neither this user nor the directory's owner


// A directory "shared" in the test's directory, sticky and writable by all,
// as /tmp is.
class StickyDirectory : public TempDir {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root, to give files to other users";
        }
        TempDir::SetUp();
        shared = path("shared");
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    }
    std::string shared;
};

}  // namespace support
