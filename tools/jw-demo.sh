#!/bin/sh
# The stand-in for jw_cad's batch file that `make run` gives ZEP (-P -G): it
# shows on ZEP's console what jw_cad would be handed, the argument and the
# drawing's host path, and waits for a key; then ZEP takes the screen back.
echo "jw_cad would be started with: $*"
echo "ZEP_HOST_PATH=$ZEP_HOST_PATH"
printf 'Press a key to go back to ZEP. '
saved=$(stty -g 2>/dev/null)
stty -icanon -echo min 1 time 0 2>/dev/null
dd bs=1 count=1 >/dev/null 2>&1
[ -n "$saved" ] && stty "$saved" 2>/dev/null
echo
