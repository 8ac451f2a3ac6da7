// The process's file-size limit lowered to a number of bytes for as long as
// it lives, so that a write past it fails (EFBIG) instead of raising a signal:
// a full destination without filling a disk. set says whether it took.
#pragma once

#include <csignal>
#include <sys/resource.h>

struct FileSizeLimit {
    rlimit saved{};
    bool set = false;
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        if (getrlimit(RLIMIT_FSIZE, &saved) == 0) {
            rlimit limit = saved;
            limit.rlim_cur = bytes;
            set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
        }
    }
    ~FileSizeLimit()
    {
        if (set)
            setrlimit(RLIMIT_FSIZE, &saved);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
};
