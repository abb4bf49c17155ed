#pragma once
// The Node gateway double (bindings/node/test/support/gateway.js) run as a
// child process with `--serve` and extra arguments, until destroyed: closing
// its standard input ends it. Needs ORVANE_SOURCE_DIR.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace orvane_transport::testing {

class GatewayProcess {
  public:
    explicit GatewayProcess(std::vector<std::string> extra_args = {}) {
        int in[2], out[2];
        if (::pipe(in) != 0) return;
        if (::pipe(out) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script =
            std::string(ORVANE_SOURCE_DIR) + "/bindings/node/test/support/gateway.js";
        std::vector<std::string> args = {"node", script, "--serve"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        // The double prints its URL as its first line once it listens.
        FILE* lines = ::fdopen(out[0], "r");
        char buf[256];
        if (lines != nullptr && std::fgets(buf, sizeof buf, lines) != nullptr) {
            url_ = buf;
            while (!url_.empty() && url_.back() == '\n')
                url_.pop_back();
        }
        if (lines != nullptr) std::fclose(lines);
    }
    GatewayProcess(const GatewayProcess&) = delete;
    GatewayProcess& operator=(const GatewayProcess&) = delete;
    ~GatewayProcess() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    // Empty when node could not be run.
    const std::string& url() const { return url_; }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string url_;
};

}  // namespace orvane_transport::testing
