#pragma once

#include <QString>

class SinaWeiboRequest;

// The Sina Weibo client's way to the service's HTTPS API: the request's path
// ("statuses/update.json", "/2/users/show.json") on the configured API host,
// its parameters and the access token as a form body (POST) or query (GET).
// A JSON object answers the request; anything else, an "error_code" in the
// answer or a failed transfer fails it. Only the configured host ever gets the
// token. Main thread.
class KZSinaWeiboApi {
public:
    // Installs send() as the client's transport.
    static void install();
    static void send(SinaWeiboRequest *request, const QString &accessToken);
};
