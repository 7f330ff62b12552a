// --restore FILE: puts a backup back. The card is the one the backup's
// name carries (quorvel-backup-BB-DD-...); the file must hold what a
// backup of that card holds (the whole ROM window of an ATI card, the
// whole EEPROM of an NVIDIA card). It is written over the whole part with
// the road's own writing, the HDCP area of an HDCP board included, and the
// whole part is compared with it.
//
//   quorvel --restore quorvel-backup-01-00-113-70342-118-20261224-213000.rom
//
// A restore writes flash, so it keeps a backup of what the card holds
// first, as a program command would (when the front door backs up).
#pragma once

namespace qv {

// 0 restored and verified (one line on stdout); 1 when the write or the
// comparison failed; RESTORE_REFUSED when nothing was written (one line
// on stderr each). backup_dir: where the backup before it goes (null: no
// backup). who: the front door's name.
constexpr int RESTORE_REFUSED = 125;
int restore_backup(const char* file, const char* backup_dir, const char* who);

} // namespace qv
