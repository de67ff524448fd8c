#pragma once

#include <QString>

#include <optional>

// MD5 digests as 32 lower-case hexadecimal characters.
class FileMD5Hash {
public:
    // Streams the file through one MD5 context in 4,096-byte chunks, so a file
    // of any size needs only a small buffer. nullopt when the file cannot be
    // opened or read.
    static std::optional<QString> computeMD5HashOfFileInPath(const QString &path);
    // The same for a file already open, read from its first byte with pread
    // (the descriptor's offset is left as it is).
    static std::optional<QString> computeMD5HashOfFile(int fd);
    // MD5 of the text's UTF-8 bytes.
    static QString md5(const QString &text);
};
