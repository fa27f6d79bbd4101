#pragma once

// A process holding a lock file as a decoy would: a test binary started again with
// "--hold PATH [UID]" opens PATH (made if missing), becomes UID if given (root only), takes a
// record lock on the whole file, prints "held" and waits until its standard input closes.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace LockFileHolder {

inline bool isAsked(int argc, char *argv[]) { return argc > 2 && std::strcmp(argv[1], "--hold") == 0; }

inline int run(int argc, char *argv[])
{
    const int fd = ::open(argv[2], O_RDWR | O_CREAT, 0600);
    if (fd < 0)
        return 1;
    if (argc > 3) {
        const uid_t uid = uid_t(std::atoi(argv[3]));
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
            return 1;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) != 0)
        return 1;
    std::printf("held\n");
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}

} // namespace LockFileHolder
