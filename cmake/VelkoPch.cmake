# Precompiled headers: the Qt headers that nearly every source of the main
# program's libraries reads (with their forms' generated ui_*.h) are compiled
# once for each group of libraries with the same compile definitions (a
# precompiled header made with other definitions is not used).
# Off by default: beside the unity batches (two or three a library) a
# precompiled header costs more to make, about 11 CPU-seconds a group, than
# the batches save by it. VELKO_PRECOMPILED_HEADERS=ON turns them on.
option(VELKO_PRECOMPILED_HEADERS "Precompile the heavy Qt headers of the main program's libraries" OFF)

set(VELKO_QT_PCH_HEADERS
    <QtCore/QString> <QtCore/QByteArray> <QtCore/QList> <QtCore/QHash> <QtCore/QMap> <QtCore/QVariant>
    <QtCore/QDateTime> <QtCore/QDir> <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QTimer> <QtCore/QPointer>
    <QtCore/QCoreApplication> <QtGui/QKeyEvent> <QtGui/QMouseEvent> <QtGui/QResizeEvent>
    <QtWidgets/QApplication> <QtWidgets/QWidget> <QtWidgets/QFrame> <QtWidgets/QDialog> <QtWidgets/QLabel>
    <QtWidgets/QPushButton> <QtWidgets/QLineEdit> <QtWidgets/QCheckBox> <QtWidgets/QGroupBox>
    <QtWidgets/QHeaderView> <QtWidgets/QTableWidget>)

# velko_qt_pch(<target> [<group>]): <target> compiles with the Qt header set,
# precompiled by the first target of <group> (default: a group of its own).
function(velko_qt_pch target)
  if(NOT VELKO_PRECOMPILED_HEADERS)
    return()
  endif()
  set(_group ${target})
  if(ARGC GREATER 1)
    set(_group ${ARGV1})
  endif()
  get_property(_host GLOBAL PROPERTY VELKO_QT_PCH_HOST_${_group})
  if(NOT _host)
    target_precompile_headers(${target} PRIVATE ${VELKO_QT_PCH_HEADERS})
    set_property(GLOBAL PROPERTY VELKO_QT_PCH_HOST_${_group} ${target})
  else()
    target_precompile_headers(${target} REUSE_FROM ${_host})
  endif()
endfunction()
