#include "qt/tray_badge.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace quillmere::platform {
namespace {

// The shell's badge red, the launcher dot's colour.
constexpr QRgb kBadgeRed = 0xffe11d48;
// The badge's height against the icon's side: at 16 px that leaves digits of 7 px, the
// smallest that still read.
constexpr qreal kBadgeHeight = 0.6;
constexpr qreal kDigitHeight = 0.78;

void draw_badge(QPainter& painter, const QRectF& icon, const QString& text)
{
    const qreal side = std::min(icon.width(), icon.height());
    const qreal height = std::round(side * kBadgeHeight);
    if (text.isEmpty() || height < 1)
        return;
    QFont font = QGuiApplication::font();
    font.setWeight(QFont::Bold);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(height * kDigitHeight))));
    const QRectF ink = QFontMetricsF(font).tightBoundingRect(text);
    // A round dot for one digit, a pill for "9+".
    const qreal width = std::min(side, std::max(height, std::round(ink.width() + height * 0.4)));
    const QRectF badge(icon.right() - width, icon.bottom() - height, width, height);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kBadgeRed));
    painter.drawRoundedRect(badge, height / 2, height / 2);
    painter.setPen(Qt::white);
    painter.setFont(font);
    // The digits' ink is centred, not their line: ascent and descent differ, and half a
    // pixel off at 16 px is a visibly lopsided badge. Whole pixels keep the glyphs sharp.
    const QPointF origin = badge.center() - ink.center();
    painter.drawText(QPointF(std::round(origin.x()), std::round(origin.y())), text);
    painter.restore();
}

class BadgedIconEngine final : public QIconEngine {
public:
    BadgedIconEngine(QIcon base, QString text) : m_base(std::move(base)), m_text(std::move(text)) { }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Past the base's largest size the image is not enlarged: the badge stays on its corner.
        QRect icon(QPoint(), m_base.actualSize(rect.size(), mode, state));
        icon.moveCenter(rect.center());
        m_base.paint(painter, icon, Qt::AlignCenter, mode, state);
        draw_badge(*painter, icon, m_text);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            paint(&painter, QRect(QPoint(), size), mode, state);
        }
        return QPixmap::fromImage(std::move(image));
    }

    // The base's sizes: a StatusNotifierItem exports a pixmap of each (and 16 and 22 px
    // where missing), each drawn here with its own badge.
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return m_base.availableSizes(mode, state);
    }

    [[nodiscard]] QIconEngine* clone() const override { return new BadgedIconEngine(m_base, m_text); }
    [[nodiscard]] QString key() const override { return QStringLiteral("QuillmereBadge"); }

private:
    QIcon m_base;
    QString m_text;
};

} // namespace

QIcon badged_icon(const QIcon& base, const QString& text)
{
    if (text.isEmpty())
        return base;
    return QIcon(new BadgedIconEngine(base, text));
}

} // namespace quillmere::platform
