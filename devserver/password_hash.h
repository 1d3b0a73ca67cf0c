#pragma once

#include <QString>

namespace devserver {

// Salted PBKDF2 hashes, stored as "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
QString hashPassword(const QString &password);
bool verifyPassword(const QString &password, const QString &stored);

} // namespace devserver
