// The run of the ATI road: made fresh for each run, its access closed
// with it.
#include "ati/run.h"

#include <new>

#include "ati/ati.h"

AtiRun::~AtiRun() { CloseAccess(*this); }

std::unique_ptr<AtiRun> new_ati_run() { return std::unique_ptr<AtiRun>(new (std::nothrow) AtiRun); }
