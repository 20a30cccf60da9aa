#!/bin/sh
# The sign-in that cogauth -l does, made with the AWS CLI: initiate-auth
# (USER_PASSWORD_AUTH), then get-user with the access token of its answer.
# Both calls are unauthenticated, so the CLI is told not to sign them.
#
#   aws_signin.sh ENDPOINT CLIENT_ID USER_NAME PASSWORD
#
# Writes the get-user answer on standard output; exits non-zero if a call fails.
set -eu
endpoint=$1 client=$2 user=$3 password=$4
aws=${AWS_CLI:-aws}

token=$("$aws" cognito-idp initiate-auth --endpoint-url "$endpoint" --region local --no-sign-request \
  --auth-flow USER_PASSWORD_AUTH --client-id "$client" \
  --auth-parameters "USERNAME=$user,PASSWORD=$password" \
  --query AuthenticationResult.AccessToken --output text)
"$aws" cognito-idp get-user --endpoint-url "$endpoint" --region local --no-sign-request \
  --access-token "$token" --output json
