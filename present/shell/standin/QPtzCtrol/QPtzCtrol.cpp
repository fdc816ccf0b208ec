#include "QPtzCtrol.h"

QPtzCtrol::QPtzCtrol(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("QPtzCtrol"));
  setStyleSheet(QStringLiteral("QFrame#QPtzCtrol{background-color:rgb(43,47,51);}"));
  resize(235, 175);
}

QPtzCtrol::~QPtzCtrol() = default;
