#pragma once

#include <QString>

// One traffic sample: bytes sent or received through the HTTP client.
struct KZNetFlowModel {
    quint64 flowLength = 0; // bytes in this sample
    qint32 netStatus = 0;   // network kind at the time, as reachability reports it
    QString timeStamp;      // local "yyyy-MM-dd HH:mm:ss"
    qint32 IOType = 0;      // 1 sent, 2 received
};
