#include "ProcFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

ssize_t readProcFile(const char *path, char *buffer, std::size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::size_t total = 0;
    while (total < size) {
        const std::size_t asked = size - total;
        const ssize_t n = ::read(fd, buffer + total, asked);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += std::size_t(n);
        // /proc fills what was asked while there is more: a short read is the end, and saves
        // the read that would return 0 (the process table reads thousands of these).
        if (std::size_t(n) < asked)
            break;
    }
    ::close(fd);
    return ssize_t(total);
}
