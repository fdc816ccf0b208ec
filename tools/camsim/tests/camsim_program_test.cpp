// The camsim program as a person starts it by hand: a --dir that does not
// exist yet is made, with the folders above it; one that cannot be made or
// is no folder is named with the reason, before anything else starts.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

Outcome Camsim(const std::string& dir) {
    // The directory service is a closed loopback port: camsim ends once it
    // finds none, after the folder was dealt with.
    const std::string command = "VELKO_PEERLINK_INIT=dir=127.0.0.1:1 timeout 120 '" CAMSIM_BIN
                                "' --id VELKO-CAM-0042 --records 1 --seconds 1 --synthetic --dir '" +
                                dir + "' 2>&1";
    Outcome run;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return run;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) run.output += buf;
    const int st = pclose(p);
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return run;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(CamSimProgram, MakesItsFolderOrSaysWhyNot) {
    char tmpl[] = "/tmp/camsim_dir_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    const std::string root = tmpl;

    const std::string nested = root + "/cam1/logs";
    const Outcome made = Camsim(nested);
    EXPECT_TRUE(IsFolder(nested)) << made.output;
    EXPECT_EQ(std::string::npos, made.output.find("device start failed")) << made.output;

    const std::string file = root + "/plain-file";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    const Outcome notFolder = Camsim(file);
    EXPECT_EQ(1, notFolder.status);
    EXPECT_NE(std::string::npos, notFolder.output.find("(" + file + ") is not a folder")) << notFolder.output;

    const Outcome under = Camsim(file + "/inside");
    EXPECT_EQ(1, under.status);
    EXPECT_NE(std::string::npos, under.output.find("cannot be made")) << under.output;

    std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
