# apply_patch DIR FILE   (sourced by the build scripts)
#
# Applies the patch FILE to the tree DIR as dpkg-source applies a package's
# series: forward only (-N: a patch that looks applied already or reversed
# is an error, never skipped or turned round), every hunk exactly where its
# context says (no fuzz; an offset is fine), nothing asked. Fails with
# patch's own report unless every hunk of every file applied.
apply_patch() {
    local dir=$1 file=$2 report rc=0
    report=$(patch -d "$dir" -p1 -N -t -F 0 --no-backup-if-mismatch -r - < "$file" 2>&1) || rc=$?
    if [ "$rc" -ne 0 ] || grep -qiE 'FAILED|Skipping|ignored|fuzz|Reversed|can.t find|garbage|malformed' <<<"$report"; then
        printf '%s does not apply cleanly to %s (patch exit %d):\n%s\n' "$file" "$dir" "$rc" "$report" >&2
        return 1
    fi
}
