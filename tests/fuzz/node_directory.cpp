// An answer of the node directory: the province list and the nodes of a
// province, read as the two calls read them.

#include "FuzzTarget.h"

#include "AppConfig.h"
#include "KZHttpClient.h"
#include "KZHttpRequest.h"

#include <variant>

PORTAL_FUZZ_TARGET(node_directory)
{
    KZHttpResponse response;
    response.statusCode = 200;
    response.contentType = "application/json";
    response.body = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto decoded = KZHttpClient::decodeJson(response);
    const QJsonValue *answer = std::get_if<QJsonValue>(&decoded);
    if (!answer || !KZHttpRequest::isDirectoryAnswer(*answer))
        return;
    (void)KZHttpRequest::readProvinceList(*answer);
    const KZHttpRequest::NodeList nodes = KZHttpRequest::readNodeList(*answer, QStringLiteral("330000"));
    if (nodes.malformed || !nodes.current)
        return;
    // What is installed must give usable addresses.
    for (const auto &node : {nodes.current, nodes.headOffice}) {
        if (!node || node->zurOdirUrl.isEmpty())
            continue;
        FUZZ_CHECK(QUrl(node->zurOdirUrl).isValid());
        FUZZ_CHECK(QUrl(node->zurOdirUrl).scheme() == QLatin1String("https"));
    }
}
