// Preloaded (LD_PRELOAD) into a program under test, this notes each fdatasync(2) it makes: the
// path of the file synced, a line each, at the end of the file UDPEEK_SYNC_NOTES names. The call
// itself is made as asked. How a test sees that a file was put on the disk, which leaves no
// other trace.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

extern "C" int fdatasync(int fd) {
    using Fdatasync = int (*)(int);
    static const auto real = reinterpret_cast<Fdatasync>(dlsym(RTLD_NEXT, "fdatasync"));
    const int result = real(fd);
    const int error = errno;
    if (const char *notes = std::getenv("UDPEEK_SYNC_NOTES"); notes && *notes) {
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        std::string line(target, length > 0 ? size_t(length) : 0);
        line += '\n';
        const int out = ::open(notes, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (out >= 0) {
            (void)!::write(out, line.data(), line.size());
            ::close(out);
        }
    }
    errno = error;
    return result;
}
