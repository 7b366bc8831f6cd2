// A child process for the platform tests. It runs its command-line words as a little script,
// left to right:
//   record FILE ARGS...   write the working folder and every remaining argument to FILE,
//                         each followed by a NUL byte (consumes the rest of the line)
//   fds FILE              write "<fd> <target>" for every open descriptor to FILE
//   say TEXT              write TEXT to standard output
//   spew OUT ERR          write OUT bytes 'o' to standard output and ERR bytes 'e' to
//                         standard error, interleaved
//   tree FILE             start a grandchild that calls setsid(), and a double-forked orphan
//                         (its middle process calls setsid() and exits); both sleep for ever.
//                         Writes "<grandchild> <orphan> <pid namespace>" to FILE, the pids as
//                         they see themselves (under a job's guard, in a PID namespace of its
//                         own: test_support's outside_pid gives the test's numbers)
//   whoami FILE           write getpid(), a newline and /proc/<that pid>/cmdline to FILE
//   kill-parent           SIGKILL the parent process (as a program that turns on its guard)
//   wait FILE             wait until FILE exists
//   sleep                 sleep for ever
//   exit CODE             exit with CODE
// Files are written under a temporary name and renamed, so a reader never sees half of one.

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

void write_file(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary);
        out << content;
    }
    std::rename(temporary.c_str(), path.c_str());
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

[[noreturn]] void sleep_for_ever() {
    for (;;) ::pause();
}

std::string open_descriptors() {
    std::string listing;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return "error";
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == own) continue;
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        listing += std::to_string(fd) + " " +
                   (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?") + "\n";
    }
    ::closedir(dir);
    return listing;
}

void spew(long out_bytes, long err_bytes) {
    const std::string out_block(64 * 1024, 'o');
    const std::string err_block(64 * 1024, 'e');
    while (out_bytes > 0 || err_bytes > 0) {
        const long o = std::min<long>(out_bytes, static_cast<long>(out_block.size()));
        const long e = std::min<long>(err_bytes, static_cast<long>(err_block.size()));
        if (o > 0 && !write_all(1, out_block.data(), static_cast<std::size_t>(o))) std::exit(3);
        if (e > 0 && !write_all(2, err_block.data(), static_cast<std::size_t>(e))) std::exit(3);
        out_bytes -= o;
        err_bytes -= e;
    }
}

std::string pid_namespace() {
    char target[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
}

void whoami(const std::string& file) {
    const pid_t self = ::getpid();
    std::ifstream cmdline("/proc/" + std::to_string(self) + "/cmdline", std::ios::binary);
    const std::string told((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    write_file(file, std::to_string(self) + "\n" + told);
}

void tell(int fd) {
    const pid_t self = ::getpid();
    write_all(fd, reinterpret_cast<const char*>(&self), sizeof self);
}

pid_t hear(int fd) {
    pid_t told = -1;
    if (::read(fd, &told, sizeof told) != static_cast<ssize_t>(sizeof told)) std::exit(4);
    return told;
}

void tree(const std::string& file) {
    int link[2];
    if (::pipe(link) != 0) std::exit(4);
    if (::fork() == 0) {
        ::setsid();
        tell(link[1]);
        sleep_for_ever();
    }
    const pid_t grandchild = hear(link[0]);
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::setsid();
        if (::fork() == 0) {
            tell(link[1]);
            sleep_for_ever();
        }
        ::_exit(0);
    }
    const pid_t orphan = hear(link[0]);
    ::close(link[0]);
    ::close(link[1]);
    ::waitpid(middle, nullptr, 0);
    write_file(file, std::to_string(grandchild) + " " + std::to_string(orphan) + " " + pid_namespace());
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const auto next = [&]() -> std::string {
            if (i + 1 >= argc) std::exit(2);
            return argv[++i];
        };
        if (word == "record") {
            const std::string file = next();
            std::vector<char> cwd(4096);
            std::string content = ::getcwd(cwd.data(), cwd.size()) != nullptr ? cwd.data() : "?";
            content.push_back('\0');
            for (++i; i < argc; ++i) {
                content += argv[i];
                content.push_back('\0');
            }
            write_file(file, content);
        } else if (word == "fds") {
            const std::string file = next();
            write_file(file, open_descriptors());
        } else if (word == "say") {
            const std::string text = next();
            write_all(1, text.data(), text.size());
        } else if (word == "spew") {
            const long out = std::atol(next().c_str());
            spew(out, std::atol(next().c_str()));
        } else if (word == "tree") {
            tree(next());
        } else if (word == "whoami") {
            whoami(next());
        } else if (word == "wait") {
            const std::string file = next();
            while (::access(file.c_str(), F_OK) != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } else if (word == "kill-parent") {
            ::kill(::getppid(), SIGKILL);
        } else if (word == "sleep") {
            sleep_for_ever();
        } else if (word == "exit") {
            return std::atoi(next().c_str());
        } else {
            std::fprintf(stderr, "unknown word: %s\n", word.c_str());
            return 2;
        }
    }
    return 0;
}
