// PhotoThumbnail: one photo's thumbnail, scaled to fit whatever frame it is given and
// clipped to a rounded rectangle. A placeholder shows until the picture arrives.
//
//   auto* thumb = new PhotoThumbnail(source);
//   thumb->setPhoto(url, url.path() + "-" + QString::number(revision));  // a new identity reloads
//
// The picture loads through the ThumbnailSource (off the GUI thread); a request is stopped
// when the identity changes or the widget hides, and a hidden widget drops its picture and
// loads again when shown. GUI thread only.
#pragma once

#include "platform/FileUrl.h"

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>
#include <stop_token>

namespace kerravine {

class ThumbnailSource;

class PhotoThumbnail : public QWidget {
    Q_OBJECT

public:
    explicit PhotoThumbnail(ThumbnailSource* source, QWidget* parent = nullptr);
    ~PhotoThumbnail() override;

    void setPhoto(const FileUrl& url, const QString& identity);
    const QString& identity() const { return identity_; }
    bool hasImage() const { return !image_.isNull(); }
    void setCornerRadius(qreal r) { radius_ = r; }

Q_SIGNALS:
    void loaded();  // a request finished (with or without a picture)

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void load();
    void stop();

    ThumbnailSource* source_;
    std::optional<FileUrl> url_;
    QString identity_;
    QImage image_;
    std::shared_ptr<std::stop_source> request_;
    qreal radius_ = 10;
};

}  // namespace kerravine
