// The meta-object code of this library's classes: compiled here, in the
// library's unity batches, instead of in a translation unit of its own that
// reads the Qt headers once more (AUTOMOC writes the moc file of a header
// included here into the build folder and leaves it out of
// mocs_compilation.cpp). A class added later without a line here still
// builds; a header that loses its Q_OBJECT must lose its line.
#include "moc_aboutdlg.cpp"
#include "moc_adddevice.cpp"
#include "moc_alarmsearch.cpp"
#include "moc_backgroundjob.cpp"
#include "moc_celltips.cpp"
#include "moc_clabel.cpp"
#include "moc_client.cpp"
#include "moc_login.cpp"
#include "moc_manualdial.cpp"
#include "moc_passwd.cpp"
#include "moc_passwdfrm.cpp"
#include "moc_propertydial.cpp"
#include "moc_renamefrm.cpp"
#include "moc_tipwidget.cpp"
#include "moc_titledrag.cpp"
#include "moc_treewid.cpp"
