/*
 * Builds an icon that knows its sizes from file names and leaves the pictures to an inner QIcon,
 * filled on first need. SizedFileIcon lists the folder and gives the list to the engine. Questions
 * about sizes or emptiness are answered from that list, while painting and pixmap requests go
 * through Read.
 */
#include "ui/SizedFileIcon.h"

#include <QDir>
#include <QFileInfo>
#include <QIconEngine>

#include <utility>
#include <vector>

namespace zkt::ui {

namespace {

struct SizedFile {
    QSize size;
    QString path;
};

// Knows its sizes from the file names; everything that needs a picture asks
// Qt's own icon of the same files, made at the first such question.
class SizedFileIconEngine : public QIconEngine {
  public:
    explicit SizedFileIconEngine(std::vector<SizedFile> files) : FFiles(std::move(files)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The engine interface passes no alignment, so centring, QIcon's own default, is given
        // here.
        Read().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return Read().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return Read().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override
    {
        return Read().pixmap(size, scale, mode, state);
    }
    // As Qt's icon answers: the files are the normal, unchecked pictures.
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        QList<QSize> sizes;
        if (mode == QIcon::Normal && state == QIcon::Off)
            for (const SizedFile &file : FFiles)
                sizes << file.size;
        return sizes;
    }
    bool isNull() override { return FFiles.empty(); }
    QString key() const override { return "SizedFileIconEngine"; }
    // The copy takes the inner icon along, so pictures already read are shared rather than read
    // again.
    QIconEngine *clone() const override { return new SizedFileIconEngine(*this); }

  private:
    const QIcon &Read()
    {
        // A null inner icon stands for "not read yet"; no separate flag is kept.
        if (FRead.isNull())
            for (const SizedFile &file : FFiles)
                FRead.addFile(file.path, file.size);
        return FRead;
    }

    std::vector<SizedFile> FFiles;
    QIcon FRead;
};

} // namespace

QIcon SizedFileIcon(const QDir &folder)
{
    std::vector<SizedFile> files;
    for (const QString &name : folder.entryList(QDir::Files)) {
        // The part before the first dot must be a plain number: "256.png" gives 256 by 256, and
        // toInt gives 0 for anything else.
        const int side = QFileInfo(name).baseName().toInt();
        files.push_back({QSize(side, side), folder.filePath(name)});
    }
    // The icon takes ownership of the engine.
    return QIcon(new SizedFileIconEngine(std::move(files)));
}

} // namespace zkt::ui
