#pragma once
// The skin controls of the client's own, made by a window's CreateControl when
// a skin names their class: a label with a text shadow ("LabelEx"), a colour
// button framed while the mouse is over it ("ColorButton") and a vertical
// layout that reports mouse entry, exit and presses ("VerticalLayoutEx").
// Skins set their extra attributes as properties ("textshadowcolor", "hotimage").
//
// Thread: the UI thread.
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

class CLabelExUI : public QLabel {
  Q_OBJECT
  Q_PROPERTY(QString textshadowcolor READ textShadowColorText WRITE setTextShadowColor)

 public:
  explicit CLabelExUI(QWidget* parent = nullptr) : QLabel(parent) {}
  [[nodiscard]] QString GetClass() const { return QStringLiteral("LabelExUI"); }

  // "#AARRGGBB" or "AARRGGBB" (one leading "#" skipped); 0 means no shadow.
  void setTextShadowColor(const QString& value);
  [[nodiscard]] quint32 textShadowColor() const { return shadow_; }
  [[nodiscard]] QString textShadowColorText() const { return QString::number(shadow_, 16); }

 private:
  quint32 shadow_ = 0;
};

class CColorButtonUI : public QPushButton {
  Q_OBJECT

 public:
  explicit CColorButtonUI(QWidget* parent = nullptr);
  [[nodiscard]] QString GetClass() const { return QStringLiteral("ColorButtonUI"); }
  [[nodiscard]] bool isHot() const { return underMouse(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class CVerticalLayoutExUI : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString hotimage READ GetHotImage WRITE SetHotImage)

 public:
  explicit CVerticalLayoutExUI(QWidget* parent = nullptr);
  [[nodiscard]] QString GetClass() const { return QStringLiteral("VerticalLayoutExUI"); }

  [[nodiscard]] QString GetHotImage() const { return hotImage_; }
  void SetHotImage(const QString& image);
  [[nodiscard]] bool isHot() const { return hot_; }

 signals:
  // The notifications of the control, by name: "mouseenter", "mouseleave",
  // "buttondown", "rbuttondown".
  void notify(const QString& what);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  // Presses are the control's own: its children and the layout below don't get them.
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QString hotImage_;
  bool hot_ = false;
};

// The control for a skin class of the client's own; null for other classes.
[[nodiscard]] QWidget* createCustomControl(const QString& className, QWidget* parent);
