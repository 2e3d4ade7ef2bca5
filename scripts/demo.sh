#!/usr/bin/env bash
echo "The demo BBS is not built yet."
