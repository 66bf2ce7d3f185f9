// A web, FTP or proxy server on the loopback interface for a test.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "testsupport.h"

namespace testsupport {

// A loopback server started with tests/engine/io/loopserver.py (HTTP, HTTPS
// with a self-signed certificate, FTP, a proxy) on 127.0.0.1; the port it
// prints is read back, and the server is killed with the fixture.
class LoopServer {
public:
    explicit LoopServer(const std::string& arguments) {
        // From the test sources' absolute folder: __FILE__ may be relative to the build folder.
        const std::filesystem::path script =
            std::filesystem::path(IE_TEST_DATA).parent_path() / "engine" / "io" / "loopserver.py";
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execl("/bin/sh", "sh", "-c", ("exec /usr/bin/python3 " + Quote(script) + " " + arguments).c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        if (in && fscanf(in, "%d", &port_) != 1) port_ = 0;
        if (in) fclose(in);
    }
    ~LoopServer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    int Port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace testsupport
