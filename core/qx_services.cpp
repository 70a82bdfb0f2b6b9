// The services table (see qx_services.h): one copy, installed whole.
#include "core/qx_services.h"

QxServices gQxServices{};

void QX_InstallServices(const QxServices& services) { gQxServices = services; }

QxServicesScope::QxServicesScope(const QxServices& services) : previous_(gQxServices) { gQxServices = services; }

QxServicesScope::~QxServicesScope() { gQxServices = previous_; }
