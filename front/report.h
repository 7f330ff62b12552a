// The end of a run that reports to a calling batch script.
#pragma once

// For a result other than 0 the error banner with errorid (and, with ps,
// errorid in errorid.tmp), then unless nw the wait for the key "1"; for 0
// with ps, "PASS" in errorid.tmp. Returns result, the exit status.
int report_result(int result, const char* errorid, int ps, int nw);
