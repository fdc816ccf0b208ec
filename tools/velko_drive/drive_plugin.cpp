// The driver as a Qt generic plugin: QT_QPA_GENERIC_PLUGINS=velko_drive:<socket path>
// (with QT_PLUGIN_PATH naming the folder that holds generic/libvelko_drive.so)
// loads it into an unmodified program at QGuiApplication's start.
#include <QGenericPlugin>

#include "driver.h"

class VelkoDrivePlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "velko_drive.json")

 public:
  QObject* create(const QString& key, const QString& specification) override {
    if (key.compare(QStringLiteral("velko_drive"), Qt::CaseInsensitive) != 0) return nullptr;
    return new velko::drive::Driver(specification);
  }
};

#include "drive_plugin.moc"
