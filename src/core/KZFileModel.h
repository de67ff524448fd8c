#pragma once

#include <QString>

// One file of a resumable upload; kept in memory only.
struct KZFileModel {
    QString fileLocalPath;
    QString fileName;
    QString fileType;
    QString hashCode; // MD5 of the file, 32 upper-case hexadecimal characters
    QString fileId;   // the server's id of the upload
    QString inerPath;
    QString createTime;
    float blocksize = 0;
    quint64 fileSize = 0;
    quint64 range = 0; // bytes the server already holds: where to resume
    bool isFinshed = false;
    QString fileCode = QStringLiteral(""); // the server's code of the finished file
};
