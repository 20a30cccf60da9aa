// Remembered devices with amazon-cognito-identity-js, the independent client
// that proves the tests' own pool peer: it signs in (USER_SRP_AUTH) and
// confirms the new device the pool hands it, signs in again answering
// DEVICE_SRP_AUTH with that device's secret, then once more with a wrong
// device secret.
//
//   node device_js_client.js ENDPOINT POOL_ID CLIENT_ID USER PASSWORD
//
// NODE_PATH must name the node_modules folder that holds the package. Prints
// one JSON line: {"first":..,"second":..,"wrong":..}, each {"ok":true,
// "deviceKey":..,"userConfirmationNecessary":..} or {"ok":false,"code":..}.
'use strict';
const { CognitoUserPool, CognitoUser, AuthenticationDetails } = require('amazon-cognito-identity-js');

const [endpoint, poolId, clientId, user, password] = process.argv.slice(2);
const pool = new CognitoUserPool({ UserPoolId: poolId, ClientId: clientId, endpoint });
// A storage of its own, so that nothing outlives the run.
const items = {};
const storage = {
  setItem(key, value) { items[key] = String(value); },
  getItem(key) { return Object.prototype.hasOwnProperty.call(items, key) ? items[key] : null; },
  removeItem(key) { delete items[key]; },
  clear() { for (const key of Object.keys(items)) delete items[key]; },
};
const cognitoUser = new CognitoUser({ Username: user, Pool: pool, Storage: storage });
const details = new AuthenticationDetails({ Username: user, Password: password });

function signIn() {
  return new Promise((resolve) => {
    cognitoUser.authenticateUser(details, {
      onSuccess(session, userConfirmationNecessary) {
        resolve({ ok: true, deviceKey: cognitoUser.deviceKey || null,
                  userConfirmationNecessary: Boolean(userConfirmationNecessary) });
      },
      onFailure(err) {
        resolve({ ok: false, code: err.code || err.name, message: err.message });
      },
    });
  });
}

(async () => {
  const first = await signIn();
  const second = await signIn();
  // The library reads the device secret from its storage at each sign-in.
  for (const key of Object.keys(items).filter((name) => name.endsWith('.randomPasswordKey'))) {
    items[key] = `${items[key]}x`;
  }
  const wrong = await signIn();
  console.log(JSON.stringify({ first, second, wrong }));
})();
