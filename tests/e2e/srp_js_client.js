// Signs in against a user pool with amazon-cognito-identity-js (USER_SRP_AUTH),
// the independent client that proves the tests' own SRP peer.
//
//   node srp_js_client.js ENDPOINT POOL_ID CLIENT_ID USER PASSWORD
//
// NODE_PATH must name the node_modules folder that holds the package. Prints
// one JSON line: {"ok":true,"username":..} or {"ok":false,"code":..,"message":..}.
'use strict';
const { CognitoUserPool, CognitoUser, AuthenticationDetails } = require('amazon-cognito-identity-js');

const [endpoint, poolId, clientId, user, password] = process.argv.slice(2);
const pool = new CognitoUserPool({ UserPoolId: poolId, ClientId: clientId, endpoint });
const cognitoUser = new CognitoUser({ Username: user, Pool: pool });
const details = new AuthenticationDetails({ Username: user, Password: password });

cognitoUser.authenticateUser(details, {
  onSuccess(session) {
    const claims = session.getAccessToken().decodePayload();
    console.log(JSON.stringify({ ok: true, username: claims.username }));
  },
  onFailure(err) {
    console.log(JSON.stringify({ ok: false, code: err.code || err.name, message: err.message }));
  },
});
