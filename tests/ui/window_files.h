// Real files for the window's tests: writing them, reading a whole tree back, and telling containers.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QString>

namespace quillvane::test {

using Tree = QMap<QString, QByteArray>;  // relative path -> content

// Writes `content` to `path`, making its folders; false on any failure.
inline bool write_file(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// Every file below `root`, hidden ones and those of working folders included.
inline Tree snapshot(const QString& root) {
    Tree tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        tree.insert(QDir(root).relativeFilePath(path), f.open(QIODevice::ReadOnly) ? f.readAll() : "?");
    }
    return tree;
}

// A container's name (32 hexadecimal digits and ".enc"), alone or at the end of a relative path.
inline bool is_container_name(const QString& rel) {
    static const QRegularExpression re(QStringLiteral("(^|/)[0-9a-f]{32}\\.enc$"));
    return re.match(rel).hasMatch();
}

}  // namespace quillvane::test
