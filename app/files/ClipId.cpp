/*
 * Makes clip identifiers from random UUIDs, so no counter or other shared state is needed.
 */
#include "app/files/ClipId.h"

#include <QUuid>

namespace korvane::core {

std::string makeClipId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

} // namespace korvane::core
