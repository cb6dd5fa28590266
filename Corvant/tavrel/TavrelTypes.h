#pragma once
// Every body of the remote signing service, with its JSON keys and reading rules.

#include "Corvant/tavrel/AccountData.h"
#include "Corvant/tavrel/AccountStatus.h"
#include "Corvant/tavrel/CACertsData.h"
#include "Corvant/tavrel/CertData.h"
#include "Corvant/tavrel/CertInfo.h"
#include "Corvant/tavrel/DataTransaction.h"
#include "Corvant/tavrel/QuilloraInfo.h"
#include "Corvant/tavrel/SignRequestData.h"
#include "Corvant/tavrel/SignResp.h"
#include "Corvant/tavrel/SignTransaction.h"
#include "Corvant/tavrel/SignsData.h"
#include "Corvant/tavrel/TavrelEnums.h"
#include "Corvant/tavrel/TransactionInfo.h"
