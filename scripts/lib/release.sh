# shellcheck shell=bash
# The release's signature and checksums, sourced by scripts/package-windows.sh,
# scripts/sign-file.sh (which NSIS runs on the uninstaller and the installer it writes) and the
# installer's test.
#
# The certificate comes from the environment; nothing is signed when HALVORA_SIGN_PFX is unset:
#   HALVORA_SIGN_PFX            the PKCS#12 file: code-signing certificate, its key and its chain
#   HALVORA_SIGN_PASSWORD_FILE  a file whose first line is that file's password, readable by its
#                               owner only (osslsigncode reads it: the password is on no command
#                               line and in no log)
#   HALVORA_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamp server, so that the signatures
#                               stay valid after the certificate expires
#   HALVORA_SIGN_CA_FILE        the root certificate (PEM) the certificate's chain ends at: every
#                               signature is verified against it as soon as it is made
#   HALVORA_SIGN_TSA_CA_FILE    with a time-stamp server: the root certificate (PEM) of the
#                               time-stamp authority, which the verification needs as well
#
#   release_signing           true when a certificate is given
#   release_check_signing     fails with a message unless the certificate, its password file, the
#                             password itself and the roots to verify with are usable; run before
#                             a long build
#   release_sign FILE         signs the Windows program or library FILE in place (Authenticode,
#                             SHA-256) and verifies the signature; fails when it does not verify
#   release_verify FILE       verifies FILE's signature and chain against HALVORA_SIGN_CA_FILE
#                             (and its time stamp against HALVORA_SIGN_TSA_CA_FILE)
#   release_sign_tree DIR     release_sign on every PE file under DIR (every .exe and .dll, found
#                             by their header, not their names), in a fixed order
#   release_checksums DIR F…  writes DIR/SHA256SUMS for the files F… in DIR, in the form
#                             sha256sum -c reads

release_signing() {
    [ -n "${HALVORA_SIGN_PFX:-}" ]
}

release_check_signing() {
    local pfx=${HALVORA_SIGN_PFX:-} pass=${HALVORA_SIGN_PASSWORD_FILE:-} mode
    if [ ! -f "$pfx" ]; then
        echo "HALVORA_SIGN_PFX: no such file: $pfx" >&2
        return 1
    fi
    if [ -z "$pass" ] || [ ! -f "$pass" ]; then
        echo "HALVORA_SIGN_PASSWORD_FILE must name the file holding the password of $pfx" >&2
        return 1
    fi
    mode=$(stat -L -c %a "$pass")
    if [ $((8#$mode & 8#077)) -ne 0 ]; then
        echo "$pass can be read by others (mode $mode): chmod 600 it" >&2
        return 1
    fi
    if [ -z "${HALVORA_SIGN_CA_FILE:-}" ] || [ ! -f "$HALVORA_SIGN_CA_FILE" ]; then
        echo "HALVORA_SIGN_CA_FILE must name the root certificate (PEM) that $pfx's chain ends at:" \
            "every signature is verified against it" >&2
        return 1
    fi
    if [ -n "${HALVORA_SIGN_TIMESTAMP_URL:-}" ] &&
        { [ -z "${HALVORA_SIGN_TSA_CA_FILE:-}" ] || [ ! -f "$HALVORA_SIGN_TSA_CA_FILE" ]; }; then
        echo "HALVORA_SIGN_TSA_CA_FILE must name the time-stamp authority's root certificate" \
            "(PEM) when HALVORA_SIGN_TIMESTAMP_URL is set" >&2
        return 1
    fi
    command -v osslsigncode >/dev/null || {
        echo "osslsigncode is missing" >&2
        return 1
    }
    # A wrong password is found now, not after the build. Keys exported by older tools use
    # algorithms that OpenSSL 3 keeps in its legacy provider.
    if ! openssl pkcs12 -in "$pfx" -passin "file:$pass" -noout 2>/dev/null &&
        ! openssl pkcs12 -legacy -in "$pfx" -passin "file:$pass" -noout 2>/dev/null; then
        echo "$pfx does not open with the password in $pass" >&2
        return 1
    fi
}

release_sign() {
    local file=$1 tmp status=0
    local args=(sign -h sha256 -pkcs12 "$HALVORA_SIGN_PFX" -readpass "$HALVORA_SIGN_PASSWORD_FILE"
        -n "Halvora VPN")
    [ -n "${HALVORA_SIGN_TIMESTAMP_URL:-}" ] && args+=(-ts "$HALVORA_SIGN_TIMESTAMP_URL")
    # osslsigncode writes a new file (and refuses one that exists), while NSIS wants its file
    # signed where it is: sign into a folder beside it, then move the result over it.
    tmp=$(mktemp -d "$(dirname "$file")/.sign.XXXXXX")
    if osslsigncode "${args[@]}" -in "$file" -out "$tmp/signed" >"$tmp/log" 2>&1; then
        chmod --reference="$file" "$tmp/signed"
        mv -f "$tmp/signed" "$file"
    else
        echo "Signing $file failed:" >&2
        cat "$tmp/log" >&2
        status=1
    fi
    rm -rf "$tmp"
    [ $status -eq 0 ] || return $status
    # A signature that does not verify (a chain that does not end at the given root, a time stamp
    # that cannot be checked) would be refused by Windows: it fails the build here.
    release_verify "$file" || return 1
    echo "Signed and verified $(basename "$file")"
}

release_verify() {
    local file=$1 log
    local args=(verify -CAfile "$HALVORA_SIGN_CA_FILE")
    [ -n "${HALVORA_SIGN_TSA_CA_FILE:-}" ] && args+=(-TSA-CAfile "$HALVORA_SIGN_TSA_CA_FILE")
    if ! log=$(osslsigncode "${args[@]}" -in "$file" 2>&1); then
        echo "The signature of $file does not verify:" >&2
        printf '%s\n' "$log" >&2
        return 1
    fi
}

release_pe_files() { # release_pe_files DIR: every file under DIR that begins as a PE file does
    local file
    while IFS= read -r -d '' file; do
        [ "$(head -c 2 "$file" | tr -d '\0')" = MZ ] && printf '%s\n' "$file"
    done < <(find "$1" -type f -print0 | LC_ALL=C sort -z)
}

release_sign_tree() {
    local file count=0
    while IFS= read -r file; do
        release_sign "$file" || return 1
        count=$((count + 1))
    done < <(release_pe_files "$1")
    echo "Signed and verified $count program files under $1"
}

release_checksums() {
    local dir=$1
    shift
    (cd "$dir" && sha256sum -- "$@" >SHA256SUMS.tmp && mv -f SHA256SUMS.tmp SHA256SUMS)
}
