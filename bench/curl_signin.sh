#!/bin/sh
# The sign-in that cogauth -l does, made with the curl command line: InitiateAuth
# (USER_PASSWORD_AUTH), then GetUser with the access token of its answer. The
# token is taken out of the JSON answer with shell expansions alone, so that no
# process other than the two curl calls runs.
#
#   curl_signin.sh ENDPOINT CLIENT_ID USER_NAME PASSWORD
#
# Writes the GetUser answer on standard output; exits non-zero if a call fails.
set -eu
endpoint=$1 client=$2 user=$3 password=$4
target='X-Amz-Target: AWSCognitoIdentityProviderService'
type='Content-Type: application/x-amz-json-1.1'

answer=$(curl -sS --fail-with-body -H "$type" -H "$target.InitiateAuth" \
  --data-binary "{\"AuthFlow\":\"USER_PASSWORD_AUTH\",\"ClientId\":\"$client\",\"AuthParameters\":{\"USERNAME\":\"$user\",\"PASSWORD\":\"$password\"}}" \
  "$endpoint/")
token=${answer#*\"AccessToken\":\"}
token=${token%%\"*}
curl -sS --fail-with-body -H "$type" -H "$target.GetUser" \
  --data-binary "{\"AccessToken\":\"$token\"}" "$endpoint/"
