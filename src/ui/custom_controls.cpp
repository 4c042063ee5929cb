/*
 * Builds three skin controls by class name and paints what they add to the standard Qt ones. They
 * share no state: the label hands its shadow to a graphics effect, the button asks Qt at paint
 * time whether the mouse is over it, and the layout keeps a hot flag that entry and exit set and
 * painting reads.
 */
#include "ui/custom_controls.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

// Text that is not hexadecimal or exceeds 32 bits counts as 0 and removes the shadow. "#80FF0000"
// gives red at alpha 128. Setting an effect deletes the one before it, so repeated calls don't
// pile up.
void CLabelExUI::setTextShadowColor(const QString& value) {
  QString hex = value.trimmed();
  if (hex.startsWith(QLatin1Char('#'))) hex.remove(0, 1);
  bool ok = false;
  const quint32 argb = hex.toUInt(&ok, 16);
  shadow_ = ok ? argb : 0;
  if (shadow_ == 0) {
    setGraphicsEffect(nullptr);
  } else {
    auto* effect = new QGraphicsDropShadowEffect(this);
    // fromRgba keeps the alpha byte; the QColor constructor taking a QRgb would ignore it.
    effect->setColor(QColor::fromRgba(shadow_));
    effect->setOffset(1, 1);
    effect->setBlurRadius(0);
    setGraphicsEffect(effect);
  }
  update();
}

CColorButtonUI::CColorButtonUI(QWidget* parent) : QPushButton(parent) { setAttribute(Qt::WA_Hover); }

void CColorButtonUI::paintEvent(QPaintEvent* event) {
  QPushButton::paintEvent(event);
  if (!isHot()) return;
  QPainter painter(this);
  painter.setPen(QPen(Qt::white, 1));
  // A one-pixel outline reaches one pixel past the rectangle's width and height, so a 100 by 30
  // button draws a 99 by 29 one to keep its right and bottom edges visible.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

CVerticalLayoutExUI::CVerticalLayoutExUI(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_Hover); }

void CVerticalLayoutExUI::SetHotImage(const QString& image) {
  hotImage_ = image;
  update();
}

// The notification goes out even for a disabled control; only the hot state depends on being
// enabled.
void CVerticalLayoutExUI::enterEvent(QEnterEvent* event) {
  emit notify(QStringLiteral("mouseenter"));
  if (isEnabled()) {
    hot_ = true;
    update();
  }
  QWidget::enterEvent(event);
}

void CVerticalLayoutExUI::leaveEvent(QEvent* event) {
  emit notify(QStringLiteral("mouseleave"));
  if (isEnabled()) {
    hot_ = false;
    update();
  }
  QWidget::leaveEvent(event);
}

void CVerticalLayoutExUI::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit notify(QStringLiteral("buttondown"));
  if (event->button() == Qt::RightButton) emit notify(QStringLiteral("rbuttondown"));
  event->accept();
}

void CVerticalLayoutExUI::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOption option;
  option.initFrom(this);
  // A QWidget subclass with its own paintEvent gets no style sheet background unless it draws this
  // primitive; the hot picture then goes on top.
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
  // The hot picture shows only while the window takes input.
  if (hot_ && window()->isEnabled() && !hotImage_.isEmpty()) {
    const QPixmap picture(hotImage_);
    if (!picture.isNull()) painter.drawPixmap(rect(), picture);
  }
}

QWidget* createCustomControl(const QString& className, QWidget* parent) {
  if (className == QStringLiteral("LabelEx")) return new CLabelExUI(parent);
  if (className == QStringLiteral("ColorButton")) return new CColorButtonUI(parent);
  if (className == QStringLiteral("VerticalLayoutEx")) return new CVerticalLayoutExUI(parent);
  return nullptr;
}
