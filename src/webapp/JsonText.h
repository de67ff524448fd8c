#pragma once

#include <QString>
#include <QStringView>

// JSON text written straight into a QString, for answers too long to build
// as QJsonObject first. What it writes is what QJsonDocument's compact form
// gives for the same value, so a page cannot tell the two apart.
namespace JsonText {

// The text as a quoted JSON string: '"', '\\' and the control characters
// escaped, and a surrogate without its partner as \uXXXX, as QJsonDocument
// does; everything else as it stands.
void appendString(QString &out, QStringView text);

} // namespace JsonText
