#!/usr/bin/env bash
# Signs one Windows program in place with the release's certificate (HALVORA_SIGN_PFX and the
# other variables scripts/lib/release.sh describes). NSIS runs it on the uninstaller and on the
# installer once it has written each of them; a non-zero exit fails the build.
#   scripts/sign-file.sh FILE
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: $0 FILE" >&2
    exit 2
fi
# shellcheck source=lib/release.sh
. "$(dirname "$0")/lib/release.sh"
release_signing || {
    echo "HALVORA_SIGN_PFX is not set: nothing to sign $1 with" >&2
    exit 1
}
release_sign "$1"
