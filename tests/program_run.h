// Runs one of the programs as a child process for the program tests:
// standard input from a text, standard output and error caught, the
// environment cleaned of the variables the program reads.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zb::test {

struct ProgramResult {
    int status = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Variables to set (a value) or remove (no value) in the child.
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ProgramRun {
    std::string input;
    std::filesystem::path inputPath;  // standard input from here instead of `input`
    Environment environment;          // applied after `cleared` is removed
    std::vector<std::string> cleared;
    std::filesystem::path workDir;
    bool unprivileged = false;  // run as nobody when the tests run as root
};

inline std::string ReadFileText(const std::filesystem::path &path) {
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof(chunk), f)) > 0) text.append(chunk, got);
        std::fclose(f);
    }
    return text;
}

namespace detail {

[[noreturn]] inline void ExecProgram(const char *program, const std::vector<std::string> &args,
                                     const ProgramRun &options, const std::filesystem::path &in,
                                     const std::filesystem::path &out, const std::filesystem::path &err) {
    int inFd = open(in.c_str(), O_RDONLY);
    int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (inFd < 0 || outFd < 0 || errFd < 0) _exit(126);
    dup2(inFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    for (const std::string &name : options.cleared) unsetenv(name.c_str());
    for (const auto &[name, value] : options.environment) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(126);
    if (options.unprivileged && geteuid() == 0) {
        constexpr uid_t kNobody = 65534;
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program));
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
}

}  // namespace detail

// RunProgram starts `program` with `args` and waits for it; its standard
// streams pass through files in `scratch`.
inline ProgramResult RunProgram(const char *program, const std::vector<std::string> &args,
                                const std::filesystem::path &scratch, const ProgramRun &options) {
    std::filesystem::path in = scratch / ".stdin", out = scratch / ".stdout", err = scratch / ".stderr";
    if (!options.inputPath.empty()) {
        in = options.inputPath;
    } else {
        std::ofstream(in, std::ios::binary) << options.input;
    }
    pid_t pid = fork();
    if (pid == 0) detail::ExecProgram(program, args, options, in, out, err);  // does not return
    ProgramResult result;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = ReadFileText(out);
    result.err = ReadFileText(err);
    return result;
}

}  // namespace zb::test
