#!/bin/sh
# Each page as an MQTT message through the mosquitto_pub command, for sysops
# who prefer it to --notify-mqtt. Needs mosquitto_pub (Debian:
# mosquitto-clients). The arguments are the broker's host and the topic, and
# any further mosquitto_pub options (-p PORT, -u USER, ...).
#   yarrow --notify="/path/to/mosquitto-pub.sh broker.lan bbs/pages" ...
host=${1:?usage: mosquitto-pub.sh HOST TOPIC [OPTION...]}
topic=${2:?usage: mosquitto-pub.sh HOST TOPIC [OPTION...]}
shift 2
exec mosquitto_pub -h "$host" -q 1 -t "$topic/node/$YARROW_NODE" "$@" \
    -m "$YARROW_EVENT $YARROW_KIND ${YARROW_OUTCOME:-} $YARROW_CALLER: $YARROW_REASON"
