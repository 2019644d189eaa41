#!/bin/sh
# A push message to a phone through an HTTP push service such as ntfy
# (https://ntfy.sh, or a server of your own), when a page starts. Needs curl.
# The argument is the topic's URL.
#   yarrow --notify="/path/to/curl-push.sh https://ntfy.sh/my-bbs-pages" ...
url=${1:?usage: curl-push.sh URL}
[ "$YARROW_EVENT" = page ] || exit 0
# The server's reply is not wanted (it would land on the door's standard
# error); a failure still is one line there.
printf '%s: %s\n' "$YARROW_CALLER" "$YARROW_REASON" |
    exec curl -fsS -o /dev/null --max-time 20 -H "Title: Page on node $YARROW_NODE" \
        -H "Priority: high" --data-binary @- "$url"
