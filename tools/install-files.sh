#!/usr/bin/env bash
# Installs or removes ZEP's files under DESTDIR/PREFIX; installs no system
# packages (that is tools/install-deps.sh's job, run by the README's commands).
#
#   tools/install-files.sh install   BUILD PREFIX [DESTDIR]
#   tools/install-files.sh uninstall BUILD PREFIX [DESTDIR]
#
# install copies the two programs of BUILD and the shared files, and keeps a
# record of what it made in PREFIX/share/zep/installed: the DESTDIR, the files
# and every folder that did not exist before (used only by an uninstall with
# the same DESTDIR). uninstall removes those files, brings the
# desktop's caches (shared-mime-info, the desktop entries' MIME cache, the
# icon theme cache) up to date without ZEP's entries, or removes them where
# the folder was made for ZEP alone, and removes the folders it made once they
# are empty. Without a record (an older install) it removes the known files
# and only the folder share/zep. With DESTDIR empty the caches are brought up
# to date after install as well.
set -euo pipefail

mode=${1:?install or uninstall}
build=${2:?build folder}
prefix=${3:?prefix}
destdir=${4:-}

root=$destdir$prefix
data=$root/share
record=$data/zep/installed

# source (in the source tree) : destination under PREFIX
files=(
    "$build/zep:bin/zep:755"
    "$build/zep-render:bin/zep-render:755"
    "$build/zep-sdl.so:lib/zep/zep-sdl.so:644"
    "$build/zep-vector.so:lib/zep/zep-vector.so:644"
    "samples/ZEP.CFG:share/zep/ZEP.CFG:644"
    "share/zep.1:share/man/man1/zep.1:644"
    "share/zep-render.1:share/man/man1/zep-render.1:644"
    "share/zep.desktop:share/applications/zep.desktop:644"
    "share/zep-mime.xml:share/mime/packages/zep.xml:644"
    "share/zep.thumbnailer:share/thumbnailers/zep.thumbnailer:644"
    "share/zep.svg:share/icons/hicolor/scalable/apps/zep.svg:644"
    "share/zep.bash-completion:share/bash-completion/completions/zep:644"
)
completion_link=share/bash-completion/completions/zep-render

# One of the desktop's caches under DATADIR, where its folder is.
update_cache() {
    case $1 in
        mime)
            if [ -d "$data/mime/packages" ] && command -v update-mime-database >/dev/null; then
                update-mime-database "$data/mime" 2>/dev/null || true
            fi ;;
        applications)
            if [ -d "$data/applications" ] && command -v update-desktop-database >/dev/null; then
                update-desktop-database "$data/applications" 2>/dev/null || true
            fi ;;
        icons)
            if [ -d "$data/icons/hicolor" ] && command -v gtk-update-icon-cache >/dev/null; then
                gtk-update-icon-cache -q -t -f "$data/icons/hicolor" 2>/dev/null || true
            fi ;;
    esac
}

# Folders from $1 upwards that do not exist yet, the highest first; DESTDIR's
# own parents are not ours to record.
missing_folders() {
    local d=$1 stop=${destdir:-/}
    local -a up=()
    while [ ! -e "$d" ] && [ "$d" != / ]; do
        up=("$d" "${up[@]}")
        [ "$d" = "$stop" ] && break
        d=$(dirname "$d")
    done
    [ ${#up[@]} -gt 0 ] && printf '%s\n' "${up[@]}"
    return 0
}

do_install() {
    local -a made=() entry
    if [ -f "$record" ] && [ "$(head -n 1 "$record")" = "destdir $destdir" ]; then
        while IFS= read -r line; do   # a second install keeps what the first one made
            case $line in dir\ *) made+=("${line#dir }") ;; esac
        done <"$record"
    fi
    local pair src dst perm dir
    for pair in "${files[@]}" "-:$completion_link:-" "-:share/zep/installed:-"; do
        dst=$root/$(echo "$pair" | cut -d: -f2)
        while IFS= read -r dir; do made+=("$dir"); done < <(missing_folders "$(dirname "$dst")")
    done
    for pair in "${files[@]}"; do
        IFS=: read -r src dst perm <<<"$pair"
        echo "install $src $root/$dst"
        install -D -m "$perm" "$src" "$root/$dst"
    done
    ln -sfn zep "$root/$completion_link"
    {
        echo "destdir $destdir"
        for pair in "${files[@]}"; do echo "file $root/$(echo "$pair" | cut -d: -f2)"; done
        echo "file $root/$completion_link"
        for dir in "${made[@]}"; do echo "dir $dir"; done
    } | awk '!seen[$0]++' >"$record.new"
    mv "$record.new" "$record"
    if [ -z "$destdir" ]; then
        update_cache mime
        update_cache applications
        update_cache icons
    fi
    return 0
}

# A cache folder made for ZEP alone holds, once ZEP's files are gone, only
# what the cache tools generated from nothing: it goes whole.
made_by_us() {
    local want=$1 d
    for d in "${made[@]}"; do [ "$d" = "$want" ] && return 0; done
    return 1
}

do_uninstall() {
    made=()
    local -a listed=()
    if [ -f "$record" ]; then
        # A record made with another DESTDIR (a package's staging folder)
        # names the files by that folder and its folders are not ours here.
        local staged=
        while IFS= read -r line; do
            case $line in
                destdir\ *) staged=${line#destdir } ;;
                file\ *) listed+=("$destdir${line#file $staged}") ;;
                dir\ *) if [ "$staged" = "$destdir" ]; then made+=("${line#dir }"); fi ;;
            esac
        done <"$record"
        # ZEP's own folders go in any case once empty.
        [ "$staged" = "$destdir" ] || made+=("$root/lib/zep" "$data/zep")
    else
        local pair
        for pair in "${files[@]}"; do listed+=("$root/$(echo "$pair" | cut -d: -f2)"); done
        listed+=("$root/$completion_link")
        made+=("$root/lib/zep" "$data/zep")
    fi
    local f
    for f in "${listed[@]}" "$record"; do
        if [ -e "$f" ] || [ -L "$f" ]; then
            echo "rm $f"
            rm -f "$f"
        fi
    done
    # The caches: gone with a folder that was made for ZEP alone, else made
    # again without ZEP's entries (where there was one, or after a system install).
    local -a again=()
    if made_by_us "$data/mime" && [ -z "$(ls -A "$data/mime/packages" 2>/dev/null)" ]; then
        rm -rf "$data/mime"
    elif [ -z "$destdir" ] || [ -f "$data/mime/mime.cache" ]; then
        again+=(mime)
    fi
    if made_by_us "$data/applications" && [ "$(ls -A "$data/applications" 2>/dev/null)" = mimeinfo.cache ]; then
        rm -f "$data/applications/mimeinfo.cache"
    elif [ -z "$destdir" ] || [ -f "$data/applications/mimeinfo.cache" ]; then
        again+=(applications)
    fi
    if made_by_us "$data/icons/hicolor" &&
        [ -z "$(find "$data/icons/hicolor" ! -type d ! -name icon-theme.cache 2>/dev/null)" ]; then
        rm -f "$data/icons/hicolor/icon-theme.cache"
    elif [ -z "$destdir" ] || [ -f "$data/icons/hicolor/icon-theme.cache" ]; then
        again+=(icons)
    fi
    # The folders made by the install, the deepest first, when empty.
    local i
    for ((i = ${#made[@]} - 1; i >= 0; i--)); do
        if [ -d "${made[i]}" ]; then rmdir "${made[i]}" 2>/dev/null || true; fi
    done
    local kind
    for kind in "${again[@]}"; do update_cache "$kind"; done
    return 0
}

case $mode in
    install) do_install ;;
    uninstall) do_uninstall ;;
    *) echo "install-files.sh: install or uninstall, not $mode" >&2; exit 1 ;;
esac
