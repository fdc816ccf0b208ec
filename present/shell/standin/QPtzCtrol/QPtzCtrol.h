// Stand-in for the PTZ pad (present/live/QPtzCtrol.h replaces it): a dark
// panel of the pad's size.
#pragma once

#include <QFrame>

class QPtzCtrol : public QFrame {
  Q_OBJECT
 public:
  explicit QPtzCtrol(QWidget* parent = nullptr);
  ~QPtzCtrol() override;
};
