#pragma once

#include <sys/types.h>

#include <cstddef>

// Reads a file of /proc into buffer: up to size bytes, fewer at its end. Returns the bytes
// read, or -1 when the file cannot be opened (the process is gone, or not ours to read).
ssize_t readProcFile(const char *path, char *buffer, std::size_t size);
