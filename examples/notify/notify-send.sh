#!/bin/sh
# A desktop notification for each page. Needs notify-send (Debian:
# libnotify-bin), and the door started in the sysop's desktop session, so
# that DBUS_SESSION_BUS_ADDRESS reaches it.
#   yarrow --notify=/path/to/notify-send.sh ...
case "$YARROW_EVENT" in
page) exec notify-send -u critical -- "Page on node $YARROW_NODE" "$YARROW_CALLER: $YARROW_REASON" ;;
page-end) exec notify-send -- "Page on node $YARROW_NODE ended: $YARROW_OUTCOME" "$YARROW_CALLER" ;;
esac
