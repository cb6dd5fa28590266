#pragma once
// Every body of the remote signing service, with its JSON keys and reading rules.

#include "Corvant/subsystem/AccountData.h"
#include "Corvant/subsystem/AccountStatus.h"
#include "Corvant/subsystem/CACertsData.h"
#include "Corvant/subsystem/CertData.h"
#include "Corvant/subsystem/CertInfo.h"
#include "Corvant/subsystem/DataTransaction.h"
#include "Corvant/subsystem/QuilloraInfo.h"
#include "Corvant/subsystem/SignRequestData.h"
#include "Corvant/subsystem/SignResp.h"
#include "Corvant/subsystem/SignTransaction.h"
#include "Corvant/subsystem/SignsData.h"
#include "Corvant/subsystem/TavrelEnums.h"
#include "Corvant/subsystem/TransactionInfo.h"
