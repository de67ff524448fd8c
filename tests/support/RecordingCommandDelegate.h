#pragma once

// A container stand-in for plug-in tests: records every answer and what the
// plug-in asked of the page. Header only; tests that use it link kz_webapp.

#include "CommandDelegate.h"
#include "GlobalData.h"
#include "PluginResult.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

class RecordingCommandDelegate : public CommandDelegate {
public:
    struct Answer {
        QString callbackId;
        PluginResult result;
    };

    explicit RecordingCommandDelegate(KZBaseViewController *page = nullptr) : m_page(page) {}

    void sendPluginResult(const PluginResult &result, const QString &callbackId) override
    {
        answers.append({callbackId, result});
    }
    KZBaseViewController *viewController() override { return m_page; }
    void setPageHandlesBack(bool handles) override { pageHandlesBack = handles; }
    // The app set here; without one, the open app as the tests set it.
    QString webAppId() override { return appId ? *appId : GlobalData::shareInstance().openAppId; }

    // The only answer, when there is exactly one.
    std::optional<Answer> onlyAnswer() const
    {
        return answers.size() == 1 ? std::optional<Answer>(answers.first()) : std::nullopt;
    }

    QList<Answer> answers;
    std::optional<bool> pageHandlesBack;
    std::optional<QString> appId;

private:
    KZBaseViewController *m_page;
};
