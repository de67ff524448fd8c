#include "UserEnvironment.h"

#include <QDir>
#include <QStandardPaths>

namespace {

struct Kept {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Read while HOME is still the user's.
    QString home = QDir::homePath();
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
};

const Kept &kept()
{
    static const Kept environment;
    return environment;
}

} // namespace

void UserEnvironment::capture()
{
    kept();
}

const QProcessEnvironment &UserEnvironment::environment()
{
    return kept().environment;
}

QString UserEnvironment::home()
{
    return kept().home;
}

QString UserEnvironment::pictures()
{
    return kept().pictures;
}
