#pragma once

#include "hvutil/String.h"

namespace pkcs11 {

// What a watcher of the readers is told: readers and cards that come, go or change, by reader name,
// and the end of the service.
class IDeviceMonitorListener {
public:
    virtual ~IDeviceMonitorListener() = default;

    virtual void notifyReaderInserted(const hv::util::string::String& readerName) = 0;
    virtual void notifyReaderRemoved(const hv::util::string::String& readerName) = 0;
    virtual void notifySmartCardRemoved(const hv::util::string::String& readerName) = 0;
    virtual void notifySmartCardInserted(const hv::util::string::String& readerName) = 0;
    virtual void notifySmartCardChanged(const hv::util::string::String& readerName) = 0;
    virtual void notifyServiceStoped() = 0;
};

}  // namespace pkcs11
