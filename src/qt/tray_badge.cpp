/*
 * Draws a badge over an icon at paint time instead of baking it into fixed pixmaps. badged_icon
 * wraps the base icon in an icon engine; Qt asks that engine for whatever size it needs, and both
 * ways of asking end in draw_badge, which takes its geometry from the shared layout helpers. The
 * engine's icon and text are set at construction, so a changed text needs a new icon.
 */
#include "qt/tray_badge.h"

#include "shared/badge_layout.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace quillmere::platform {
namespace {

void draw_badge(QPainter& painter, const QRectF& icon, const QString& text)
{
    // The shorter side decides: a 32 by 24 icon gets the badge of a 24 px one. Without a size for
    // it, the icon stays plain.
    const auto size = badge_size(std::min(icon.width(), icon.height()));
    if (text.isEmpty() || !size)
        return;
    QFont font = QGuiApplication::font();
    font.setWeight(QFont::Bold);
    font.setPixelSize(size->font_pixels);
    // Measured from the baseline origin, so y is usually negative. drawText at a point starts from
    // that origin too, hence the layout needs the offsets and not just the extent.
    const QRectF ink = QFontMetricsF(font).tightBoundingRect(text);
    const auto layout = badge_layout(
        {icon.x(), icon.y(), icon.width(), icon.height()}, *size, {ink.x(), ink.y(), ink.width(), ink.height()});
    const QRectF badge(layout.badge.x, layout.badge.y, layout.badge.width, layout.badge.height);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kBadgeRed));
    painter.drawRoundedRect(badge, layout.radius, layout.radius);
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(QPointF(layout.text_x, layout.text_y), text);
    painter.restore();
}

class BadgedIconEngine final : public QIconEngine {
public:
    BadgedIconEngine(QIcon base, QString text) : m_base(std::move(base)), m_text(std::move(text)) { }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Past the base's largest size the image is not enlarged: the badge stays on its corner.
        QRect icon(QPoint(), m_base.actualSize(rect.size(), mode, state));
        // A base that goes no larger than 64 px, asked to fill 100 by 100, gets a 64 px square
        // starting at 18,18.
        icon.moveCenter(rect.center());
        m_base.paint(painter, icon, Qt::AlignCenter, mode, state);
        draw_badge(*painter, icon, m_text);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised memory, which would show through around the icon.
        image.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image it draws on is moved away.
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
    // The QIcon takes ownership of the engine.
    return QIcon(new BadgedIconEngine(base, text));
}

} // namespace quillmere::platform
