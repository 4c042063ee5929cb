// The client's own skin controls.
#include "ui/custom_controls.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QMouseEvent>

namespace {

TEST(CustomControls, SkinClassesMakeTheirControls) {
  QWidget parent;
  EXPECT_TRUE(dynamic_cast<CLabelExUI*>(createCustomControl("LabelEx", &parent)));
  EXPECT_TRUE(dynamic_cast<CColorButtonUI*>(createCustomControl("ColorButton", &parent)));
  EXPECT_TRUE(dynamic_cast<CVerticalLayoutExUI*>(createCustomControl("VerticalLayoutEx", &parent)));
  // A class name that is not one of the custom controls gives null rather than a plain widget.
  EXPECT_EQ(createCustomControl("QLabel", &parent), nullptr);
}

TEST(CustomControls, ShadowColourWithOrWithoutHash) {
  struct Case {
    const char* value;
    quint32 colour;
  } cases[] = {{"#FF112233", 0xFF112233u}, {"FF112233", 0xFF112233u}, {"##FF112233", 0u}, {"0", 0u}, {"zz", 0u}};
  // One leading # is optional, but a second makes the value invalid. An invalid value reads as 0,
  // and colour 0 must leave the label without any graphics effect.
  for (const auto& c : cases) {
    CLabelExUI label;
    label.setProperty("textshadowcolor", QString::fromUtf8(c.value));
    EXPECT_EQ(label.textShadowColor(), c.colour) << c.value;
    EXPECT_EQ(label.graphicsEffect() != nullptr, c.colour != 0) << c.value;
  }
}

// A parent that records the presses that reach it.
struct Parent : QWidget {
  int presses = 0;
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(CustomControls, VerticalLayoutReportsAndKeepsItsPresses) {
  Parent parent;
  // The parent deletes the layout when it goes out of scope at the end of the test.
  auto* layout = new CVerticalLayoutExUI(&parent);
  layout->setProperty("hotimage", "hot.png");
  EXPECT_EQ(layout->GetHotImage(), "hot.png");
  std::vector<QString> notes;
  QObject::connect(layout, &CVerticalLayoutExUI::notify, [&](const QString& n) { notes.push_back(n); });
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  // sendEvent delivers before it returns and does not take the event over, so events can live on
  // the stack and the notes arrive in sending order.
  QCoreApplication::sendEvent(layout, &enter);
  EXPECT_TRUE(layout->isHot());
  QMouseEvent left(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(layout, &left);
  QMouseEvent right(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QCoreApplication::sendEvent(layout, &right);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(layout, &leave);
  EXPECT_FALSE(layout->isHot());
  EXPECT_EQ(notes, (std::vector<QString>{"mouseenter", "buttondown", "rbuttondown", "mouseleave"}));
  // Qt passes a mouse press that a widget ignores on to its parent, so zero here means the layout
  // accepted both the left and the right press.
  EXPECT_EQ(parent.presses, 0);

  // A disabled control still reports but never turns hot.
  layout->setEnabled(false);
  // The leave event above has already reset the hot state, so the same enter event would turn it
  // on again if the control were enabled.
  QCoreApplication::sendEvent(layout, &enter);
  EXPECT_FALSE(layout->isHot());
}

}  // namespace
