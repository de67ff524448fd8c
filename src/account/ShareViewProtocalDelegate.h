#pragma once

// The page that sends the link the share sheet offers: the sheet checks that
// the service's app is there and asks; the delegate builds and sends.
class ShareViewProtocalDelegate {
public:
    virtual ~ShareViewProtocalDelegate() = default;
    // WeChat scene of the next send: 0 chat, 1 moments.
    virtual void changeScene(int scene) = 0;
    virtual void sendLinkContent() = 0;
    virtual void yxChangeScene(int scene) = 0;
    virtual void yxSendLinkContent() = 0;
};
